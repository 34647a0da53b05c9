/* driver.h - serial driver interface; this file has CR LF line ends */
#ifndef DRIVER_H
#define DRIVER_H

/***DT Port settings
 * 9600 baud, 8 data bits, no parity.
 * tp=@, fixed at build time
 */

/***DT+ Calls
int serialOpen(void);   tp = @ open the port
/*end*/
int serialOpen(void);

#endif
