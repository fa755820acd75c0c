# korvane_add_test(NAME name SOURCES ... LIBS ... [ENV k=v ...] [WRAPPER cmd ...] [TIMEOUT s])
# Each suite runs with its own HOME and XDG folders, never the user's real ones.
function(korvane_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;WRAPPER" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
    set(home ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.home)
    add_test(NAME ${T_NAME}
        COMMAND ${CMAKE_COMMAND} -E env
            HOME=${home} XDG_CONFIG_HOME=${home}/.config XDG_DATA_HOME=${home}/.local/share
            XDG_CACHE_HOME=${home}/.cache XDG_RUNTIME_DIR=${home}/run
            ${T_ENV}
            ${PROJECT_SOURCE_DIR}/tests/isolated-home ${home}
            ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
