// Inputs a real user meets that the ordinary tests do not reach.
#include "e2e_support.h"
