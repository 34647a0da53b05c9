; util.asm - helpers
;***DT Helper routines
; clear: zeroes the work area, tp = @ clear
clear:  xor     ax, ax
        ret
