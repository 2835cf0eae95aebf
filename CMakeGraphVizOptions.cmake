# What `cmake --graphviz` draws: the libraries and programs of the product, without the
# test, benchmark and fuzz programs and their frameworks.
set(GRAPHVIZ_IGNORE_TARGETS "^test_" "^bench_" "^fuzz_" "^GTest::" "^benchmark::" "^Threads::" "^userinit_probe$"
    "^xml2_peer$" "^slitest$" "^kelconvert_partial$" "^edb_probe$" "^fault_fsync$")
