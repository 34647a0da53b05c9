; main.asm - start-up code of a small controller
        org     0x100
;***DT Start-up sequence
; Sets the stack and clears the work area.
; tp=@ reset vector
start:  mov     sp, 0xfffe
        call    clear
$include util.asm
;***DT+ Error codes
; 01  stack overflow   tp=@, severity high
; 02  bad checksum
;end
        jmp     start
