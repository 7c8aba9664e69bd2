#include "ScanSource.h"
