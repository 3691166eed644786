# Warnings are errors in our own code. Call project_warnings(target) on every target we own;
# third-party headers come in as SYSTEM includes and stay quiet.
function(project_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
endfunction()

# Copies a resource folder beside the program as "<program>.resources", where the platform's
# main bundle looks for it.
function(bundle_resources target folder)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${folder} $<TARGET_FILE_DIR:${target}>/${target}.resources
    VERBATIM)
endfunction()
