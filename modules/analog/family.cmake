# The Logic registration is checked in the program's fill order.
set(TW3_FAMILY_TEST_DEPS tw3_modules_catalogue)
