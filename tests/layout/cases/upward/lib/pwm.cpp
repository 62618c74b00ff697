#include "lib/io.h"
#include <cstdint>
  #  include "motion/parse.h"
