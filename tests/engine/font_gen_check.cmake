# Runs tools/font_gen.py twice and compares both outputs with the committed
# engine/graphics/font_data.cpp byte for byte.
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(run 1 2)
  execute_process(COMMAND /usr/bin/python3 ${SOURCE_DIR}/tools/font_gen.py ${WORK_DIR}/font_data_${run}.cpp
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "font_gen.py failed (${rc})")
  endif()
endforeach()
foreach(other ${WORK_DIR}/font_data_2.cpp ${SOURCE_DIR}/engine/graphics/font_data.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/font_data_1.cpp ${other} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "font_gen.py output differs from ${other}")
  endif()
endforeach()
