#include "home.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <variant>

#include "platform/system.h"
#include "sim/services.h"

namespace desk {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kStateFile = "Library/pen-desk/system.json";
constexpr const char* kDefaultsKey = "defaults";
constexpr const char* kLoginItemKey = "loginItem";
constexpr int kIndent = 2;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Each value with its kind, so that a whole-number double reads back as a double.
json valueToJson(const platform::DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) return {{"double", v}};
            if constexpr (std::is_same_v<T, int64_t>) return {{"integer", v}};
            if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
            if constexpr (std::is_same_v<T, std::string>) return {{"string", v}};
        },
        value);
}

std::optional<platform::DefaultsValue> valueFromJson(const json& j) {
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    auto only = j.begin();
    const std::string& kind = only.key();
    const json& v = only.value();
    if (kind == "double" && v.is_number()) return platform::DefaultsValue{v.get<double>()};
    if (kind == "integer" && v.is_number_integer()) {
        return platform::DefaultsValue{v.get<int64_t>()};
    }
    if (kind == "bool" && v.is_boolean()) return platform::DefaultsValue{v.get<bool>()};
    if (kind == "string" && v.is_string()) return platform::DefaultsValue{v.get<std::string>()};
    return std::nullopt;
}

std::string serialise(const sim::Services& services) {
    json defaults = json::object();
    for (const auto& [key, value] : services.defaults()) defaults[key] = valueToJson(value);
    json state = {{kDefaultsKey, defaults},
                  {kLoginItemKey, static_cast<int64_t>(services.loginItemStatus())}};
    return state.dump(kIndent) + "\n";
}

bool knownLoginStatus(int64_t value) {
    return value >= static_cast<int64_t>(platform::LoginItemStatus::NotRegistered) &&
           value <= static_cast<int64_t>(platform::LoginItemStatus::NotFound);
}

}  // namespace

fs::path defaultHome() {
    std::string state = environment("XDG_STATE_HOME");
    if (!state.empty()) return fs::path(state) / "pen-desk";
    std::string home = environment("HOME");
    if (!home.empty()) return fs::path(home) / ".local" / "state" / "pen-desk";
    return {};
}

fs::path Home::stateFile() const {
    return dir_ / kStateFile;
}

std::optional<std::string> Home::create() const {
    std::error_code error;
    fs::create_directories(dir_ / "Documents", error);
    if (error) return "cannot create " + (dir_ / "Documents").string() + ": " + error.message();
    return std::nullopt;
}

std::optional<std::string> Home::restore(sim::Services& services) {
    std::ifstream in(stateFile(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    json state = json::parse(text.str(), nullptr, false);
    if (state.is_discarded() || !state.is_object()) {
        return stateFile().string() + " is not the desk's state; starting without it";
    }
    if (auto defaults = state.find(kDefaultsKey);
        defaults != state.end() && defaults->is_object()) {
        for (const auto& [key, value] : defaults->items()) {
            if (auto restored = valueFromJson(value)) services.setDefaultsObject(key, *restored);
        }
    }
    if (auto login = state.find(kLoginItemKey);
        login != state.end() && login->is_number_integer() && knownLoginStatus(*login)) {
        services.setLoginItemStatus(static_cast<platform::LoginItemStatus>(login->get<int64_t>()));
    }
    written_ = serialise(services);
    return std::nullopt;
}

// Written beside the file and renamed over it, so that a session ended at any moment leaves
// either the old state or the new one.
std::optional<std::string> Home::keep(const sim::Services& services) {
    std::string text = serialise(services);
    if (text == written_) return std::nullopt;
    written_ = text;
    fs::path file = stateFile();
    fs::path temporary = file;
    temporary += ".new";
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return "cannot write " + temporary.string();
    }
    fs::rename(temporary, file, error);
    if (error) return "cannot write " + file.string() + ": " + error.message();
    return std::nullopt;
}

}  // namespace desk
