/* The flash tool's memory map: image from the start of the MCU's flash, RAM in
   use ending at the initial stack pointer 0x20000AB0. */
ENTRY(ResetHandler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 32K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 0xAB0
}

_estack = ORIGIN(RAM) + LENGTH(RAM);
/* Deepest need measured at about 0.4 KiB: a chip operation under the command loop, with
   the serial interrupt's frame on top. */
_min_stack = 0x200;

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .data :
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* Nothing may need constructors or unwinding tables in this image. */
  .init_array : { KEEP(*(.init_array*)) } > FLASH
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}

ASSERT(SIZEOF(.init_array) == 0, "flash tool: static constructors are not run")
ASSERT(_ebss + _min_stack <= _estack, "flash tool: less than 512 bytes left for the stack")
ASSERT(_sidata + SIZEOF(.data) - ORIGIN(FLASH) <= 4096, "flash tool: image over 4 KiB")
ASSERT(ORIGIN(FLASH) == 0x08000000 && _estack == 0x20000AB0, "flash tool: memory map moved")
