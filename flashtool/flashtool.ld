/* The flash tool's memory map.
   Flash: the image from the start of the MCU's flash, at most 10 KiB.
   RAM: 0x20000000-0x200001FF is the ROM bootloader's own and is left alone; the tool's
   variables start at 0x20000200 and its stack ends at 0x20003000 (11.5 KiB in all, within the
   20 KiB of the smallest part that carries the chips); the RAM above is not used. */
ENTRY(ResetHandler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 10K
  RAM   (rwx) : ORIGIN = 0x20000200, LENGTH = 0x2E00
}

_estack = ORIGIN(RAM) + LENGTH(RAM);
/* Deepest need measured at about 0.4 KiB: a chip operation under the command loop, with
   the serial interrupt's frame on top; the fast link's block work is shallower. */
_min_stack = 0x400;

SECTIONS
{
  .isr_vector : { _svectors = .; KEEP(*(.isr_vector)) } > FLASH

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
ASSERT(_ebss + _min_stack <= _estack, "flash tool: less than 1 KiB left for the stack")
ASSERT(_sidata + SIZEOF(.data) - ORIGIN(FLASH) <= 10240, "flash tool: image over 10 KiB")
ASSERT(ORIGIN(FLASH) == 0x08000000 && _estack == 0x20003000, "flash tool: memory map moved")
