#include "lib/io.h"
