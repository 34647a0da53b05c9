/* driver.c - serial driver */
#include "driver.h"

/***DT Serial driver
 * Opens the port at 9600 baud.
 * tp=@ open
 */
int serialOpen(void) { return 0; }

/***DT+ Known limits
Only one port at a time; tp=@@ limit
/*end*/
