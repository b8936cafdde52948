// skerrow-scan [OPTIONS] FILE...: what Quorvex data files hold, and the
// records past their damage.
#include "scan/scan_driver.h"

int main(int argc, char** argv)
{
    return run_skerrow_scan(argc, argv);
}
