# pen-desk draws with curses, with wide characters for the menu's Chinese halves and glyphs.
set(CURSES_NEED_WIDE TRUE)
set(CURSES_NEED_NCURSES TRUE)
find_package(Curses REQUIRED)
target_include_directories(pen-desk PRIVATE ${CURSES_INCLUDE_DIRS})
target_compile_definitions(pen-desk PRIVATE NCURSES_WIDECHAR=1)
target_link_libraries(pen-desk PRIVATE ${CURSES_LIBRARIES})
# The home keeps the system's state for the user as JSON.
find_package(nlohmann_json REQUIRED)
target_link_libraries(pen-desk PRIVATE nlohmann_json::nlohmann_json)
