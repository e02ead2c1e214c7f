# Makes the engine's Python environment at its installed place (run by cmake --install).
# In: TONDRA_PYTHON (the interpreter), TONDRA_VENV (the venv's folder below the prefix).
set(venv "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TONDRA_VENV}")
message(STATUS "Creating the engine's Python environment: ${venv}")
execute_process(COMMAND "${TONDRA_PYTHON}" -m venv --clear --system-site-packages --without-pip "${venv}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Could not create the engine's Python environment at ${venv}")
endif()
