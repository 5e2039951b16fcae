#include "FakeSystemServices.h"
