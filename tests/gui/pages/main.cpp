/*
 * Supplies the GUI page tests' entry point through the BV_GUI_TEST_MAIN macro.
 */
#include "tests/gui/support/TestMain.h"

BV_GUI_TEST_MAIN()
