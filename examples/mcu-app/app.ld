/* The example program's memory: flash from 0x08000000, 20 KiB of RAM from 0x20000000. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

stack_top = ORIGIN(RAM) + LENGTH(RAM);
ENTRY(ResetHandler)

SECTIONS
{
  .text : {
    KEEP(*(.vectors))
    *(.text*)
    *(.rodata*)
  } > FLASH

  .bss (NOLOAD) : {
    *(.bss*)
    *(COMMON)
  } > RAM

  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
