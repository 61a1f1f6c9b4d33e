/* The flash tool's memory map when the ROM bootloader loads it into RAM and starts it with Go,
   so that it can write the MCU's flash: nothing of it lives there.
   0x20000000-0x200001FF is the ROM bootloader's own and is left alone; the image (vector table
   first, for Go's SP and PC) starts at 0x20000200, its variables follow it, and its stack ends
   at 0x20005000, the end of the 20 KiB of the smallest part that carries the chips. */
ENTRY(ResetHandler)

MEMORY
{
  RAM (rwx) : ORIGIN = 0x20000200, LENGTH = 0x4E00
}

_estack = ORIGIN(RAM) + LENGTH(RAM);
/* The deepest need was measured at about 0.4 KiB (see flashtool.ld); in RAM the image itself
   takes the room that the flash build leaves to the stack, so the bound is 0.75 KiB here. */
_min_stack = 0x300;

SECTIONS
{
  .isr_vector : { _svectors = .; KEEP(*(.isr_vector)) } > RAM

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > RAM

  /* Loaded with the image: nothing to copy at start-up. */
  .data :
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM
  _sidata = _sdata;
  _eimage = .;

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  .init_array : { KEEP(*(.init_array*)) } > RAM
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}

ASSERT(SIZEOF(.init_array) == 0, "flash tool: static constructors are not run")
ASSERT(_ebss + _min_stack <= _estack, "flash tool: less than 0.75 KiB left for the stack")
ASSERT(_eimage - ORIGIN(RAM) <= 12288, "flash tool: RAM image over 12 KiB")
ASSERT(ORIGIN(RAM) == 0x20000200 && _estack == 0x20005000, "flash tool: RAM map moved")
/* q9_wire_ram_base comes from wire/flash_tool_ram.h, where the updater loads the image. */
ASSERT(ORIGIN(RAM) == q9_wire_ram_base, "flash tool: RAM image not linked where the updater loads it")
