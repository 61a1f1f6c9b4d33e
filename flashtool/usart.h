// USART1 on PA9 (TX) and PA10 (RX): 460800 baud 8N1, receive by interrupt, send by polling.
#ifndef Q9_FLASHTOOL_USART_H
#define Q9_FLASHTOOL_USART_H

#include <stdint.h>

namespace ft {

// Pins, line settings from the clock registers, receive state cleared,
// receive interrupt on.
void UsartBegin();

// Hands b to the transmitter and waits until the data register is free again.
void SendByte(uint8_t b);
// Waits until the last byte has left the line (a rate may change after that).
void WaitSent();

// The rate the USART would run for `baud` at its bus clock; 0 when that is further from
// `baud` than `tolerancePermille` or below the divider's range.
uint32_t RateFor(uint32_t baud, uint32_t tolerancePermille);
// Sets the line's rate (the receiver and transmitter stay on).
void SetRate(uint32_t baud);

// Receive by DMA into a circular buffer from now on, the receive interrupt off; or back to
// the receive interrupt, the DMA off.
void ReceiveByDma(uint8_t* ring, uint32_t size);
void ReceiveByInterrupt();
// Bytes written into the DMA's buffer so far, as an offset into it.
uint32_t DmaWriteOffset(uint32_t size);

}  // namespace ft

extern "C" void ReceiveInterrupt();

#endif
