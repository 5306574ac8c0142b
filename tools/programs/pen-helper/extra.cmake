# pen-helper says its version as the other programs do, without their toolkit (it runs on the
# Linux backend, which the toolkit's simulated desktop is not).
target_compile_definitions(pen-helper PRIVATE PEN_VERSION="${PROJECT_VERSION}")
