#include "platform/errors/error.h"
