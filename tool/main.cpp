// skerrow DATA_FILENAME: writes a cleaned copy of a Quorvex data file beside it.
#include "tool/driver.h"

int main(int argc, char** argv)
{
    return run_skerrow(argc, argv);
}
