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

}  // namespace ft

extern "C" void ReceiveInterrupt();

#endif
