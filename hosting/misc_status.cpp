#include "hosting/misc_status.h"
