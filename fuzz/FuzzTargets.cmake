# The fuzz targets and the libraries each needs; shared by fuzz/CMakeLists.txt (libFuzzer builds)
# and tests/robustness/CMakeLists.txt (corpus replay in every test build).
# tarvo_fuzz_target must be defined by the includer.
tarvo_fuzz_target(thin_request veltarvo_agent)
tarvo_fuzz_target(command_document veltarvo_agent)
tarvo_fuzz_target(launch_request qor_framework)
tarvo_fuzz_target(connection_frame veltarvo_agent)
tarvo_fuzz_target(xml_reader qor_framework tarvo_xerces_reader)
