# The checksum, extraction and file-check workers and their report writer.
# WORKER_CORE_SOURCES: platform-free, also built natively for the unit tests.
# WORKER_SOURCES: the worker threads (Windows only); they need WORKER_LIBRARIES.
set(WORKER_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_json.cpp)
set(WORKER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/md5Thread.cpp ${CMAKE_CURRENT_LIST_DIR}/unzipThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verifyThread.cpp)
# bcrypt: MD5 through CNG; oleaut32: the strings that 7z.dll hands out.
set(WORKER_LIBRARIES bcrypt oleaut32)
