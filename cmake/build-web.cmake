# cmake -DWEB=<folder> -P build-web.cmake: builds an npm project's pages (installing its locked
# packages first when they are missing).
if(NOT EXISTS "${WEB}/node_modules")
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY "${WEB}"
    RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB}")
  endif()
endif()
execute_process(COMMAND npm run build --silent WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB}")
endif()
