#pragma once
// Where a suite's tests find the source tree, their fixtures and the build. The paths live in one generated
// file per suite, not on the compile line, so a test object compiles the same in every checkout.
extern "C" const char tw3_test_source_dir[];
extern "C" const char tw3_test_fixtures_dir[];
extern "C" const char tw3_test_binary_dir[];
#define TW3_SOURCE_DIR tw3_test_source_dir
#define TW3_TEST_FIXTURES tw3_test_fixtures_dir
#define TW3_BINARY_DIR tw3_test_binary_dir
