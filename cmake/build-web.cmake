# cmake -DWEB=<folder> -P build-web.cmake: builds an npm project's pages (installing its locked
# packages first when they are missing). What the page build reports on its standard output (its
# table of assets, and the type checker's errors) is shown only when it fails; its warnings and
# errors on standard error always are. npm's notice of a newer npm is left out.
if(NOT EXISTS "${WEB}/node_modules")
  execute_process(COMMAND npm ci --no-audit --no-fund --no-update-notifier --loglevel=error
    WORKING_DIRECTORY "${WEB}" RESULT_VARIABLE installed)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB}")
  endif()
endif()
execute_process(COMMAND npm run build --silent --no-update-notifier WORKING_DIRECTORY "${WEB}"
  RESULT_VARIABLE built OUTPUT_VARIABLE said)
if(NOT built EQUAL 0)
  message(NOTICE "${said}")
  message(FATAL_ERROR "npm run build failed in ${WEB}")
endif()
