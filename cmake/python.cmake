# Python 3 for the tests' fixture scripts and reference sides and the
# benchmarks' scripts: the first python3 on the search path that imports what
# the fixtures need (onnx, numpy, PIL: on Debian python3-onnx, python3-numpy
# and python3-pil from scripts/setup). A pyenv or virtualenv python earlier on
# PATH without them is passed over. -DPython3_EXECUTABLE=... chooses one.
function(lumaret_python_has_fixture_modules result candidate)
  execute_process(COMMAND ${candidate} -c "import onnx, numpy, PIL" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
if(NOT Python3_EXECUTABLE)
  find_program(LUMARET_FIXTURE_PYTHON NAMES python3 VALIDATOR lumaret_python_has_fixture_modules
    DOC "python3 with onnx, numpy and PIL")
  if(NOT LUMARET_FIXTURE_PYTHON)
    message(FATAL_ERROR "No python3 on PATH imports onnx, numpy and PIL: run scripts/setup")
  endif()
  set(Python3_EXECUTABLE ${LUMARET_FIXTURE_PYTHON})
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
