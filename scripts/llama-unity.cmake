# Included by every project() of llama.cpp's build. Once the whole tree is configured, compile
# the llama library's many small files (one per model architecture, each parsing the same
# headers) in batches; the few that define file-local names twice stay on their own.
if(NOT QUILLFERN_LLAMA_UNITY_DEFERRED)
  set(QUILLFERN_LLAMA_UNITY_DEFERRED ON)
  function(quillfern_llama_unity)
    set_target_properties(llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    get_target_property(_dir llama SOURCE_DIR)
    set_source_files_properties("${_dir}/llama-kv-cache-dsv4.cpp" "${_dir}/models/deepseek4.cpp"
      "${_dir}/models/gemma4.cpp" DIRECTORY "${_dir}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endfunction()
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL quillfern_llama_unity)
endif()
