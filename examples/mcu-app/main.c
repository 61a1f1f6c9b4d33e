/* A minimal program for the Q9 machine's MCU, used as the example firmware: the vector
 * table at the start of flash (0x08000000) and a reset handler that counts forever. */
#include <stdint.h>

typedef void (*Handler)(void);

extern uint32_t stack_top; /* from app.ld: the end of the 20 KiB of RAM */

volatile uint32_t heartbeat;

void ResetHandler(void) {
  for (;;) ++heartbeat;
}

static void UnexpectedInterrupt(void) {
  for (;;) {
  }
}

/* Initial stack pointer, then the Cortex-M3 system exceptions. */
__attribute__((section(".vectors"), used)) const Handler vectorTable[16] = {
    (Handler)&stack_top,
    ResetHandler,
    UnexpectedInterrupt, /* NMI */
    UnexpectedInterrupt, /* HardFault */
    UnexpectedInterrupt, /* MemManage */
    UnexpectedInterrupt, /* BusFault */
    UnexpectedInterrupt, /* UsageFault */
    0, 0, 0, 0,
    UnexpectedInterrupt, /* SVCall */
    UnexpectedInterrupt, /* DebugMonitor */
    0,
    UnexpectedInterrupt, /* PendSV */
    UnexpectedInterrupt, /* SysTick */
};
