add_test([=[Any.AppendsStringsNumbersAndPointers]=]  /work/main/build/default/test/launcher_tests [==[--gtest_filter=Any.AppendsStringsNumbersAndPointers]==] --gtest_also_run_disabled_tests)
set_tests_properties([=[Any.AppendsStringsNumbersAndPointers]=]  PROPERTIES WORKING_DIRECTORY /work/main/build/default/test SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==] TIMEOUT 300)
set(  launcher_tests_TESTS Any.AppendsStringsNumbersAndPointers)
