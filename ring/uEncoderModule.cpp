#include "ring/uEncoderModule.h"
