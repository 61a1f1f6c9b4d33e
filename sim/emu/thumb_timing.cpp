// The Cortex-M3 instruction timings, per instruction class. Loads are pipelined as the
// manual describes: a single LDR or STR right after a single load costs one cycle less,
// unless its address needs the register that load wrote; and a single LDR or STR whose
// address needs the register the data-processing instruction just before it wrote waits a
// cycle (there is no forwarding path to the address). Not modelled: LDR [pc]'s contention
// with the fetch, and halfword-aligned 32-bit instructions' fetch cycle.
#include "sim/emu/thumb_timing.h"

#include <algorithm>
#include <bit>

namespace q9::sim {
namespace {

constexpr unsigned kNoRegister = 16;

struct Instruction {
  uint32_t cycles = 1;
  bool wide = false;
  bool alwaysBranches = false;
  bool branches = false;      // taken or maybe taken: nothing folds onto it
  bool singleAccess = false;  // one LDR/STR of a byte, halfword or word
  unsigned loadedRegister = kNoRegister;  // a pipelinable single load's destination
  unsigned base = kNoRegister, offset = kNoRegister;
  unsigned computed = kNoRegister;  // the register a data-processing instruction wrote
  bool it = false;
};

Instruction Computes(unsigned rd) {
  Instruction i;
  i.computed = rd;
  return i;
}

Instruction Single(bool load, unsigned rt, unsigned rn, unsigned rm, bool wordToPc = false) {
  Instruction i;
  i.singleAccess = true;
  i.base = rn;
  i.offset = rm;
  if (load) {
    i.cycles = 2;
    if (wordToPc) {
      i.alwaysBranches = i.branches = true;  // 2 + P
      i.singleAccess = false;
    } else {
      i.loadedRegister = rt;
    }
  } else {
    // STR with an immediate offset retires into the write buffer in one cycle; with a
    // register offset it takes two.
    i.cycles = rm == kNoRegister ? 1 : 2;
  }
  return i;
}

Instruction Decode16(uint32_t hw) {
  Instruction i;
  const unsigned top = hw >> 12;
  if (hw < 0x2000) return Computes(hw & 7);  // shifts, add and subtract
  if (top <= 0x3) return (hw & 0xF800) == 0x2800 ? i : Computes((hw >> 8) & 7);  // mov/add/sub imm8, not cmp
  if ((hw & 0xFC00) == 0x4000) {  // register data processing, not tst, cmp, cmn
    const unsigned op = (hw >> 6) & 0xF;
    return op == 8 || op == 10 || op == 11 ? i : Computes(hw & 7);
  }
  if (top == 0x4 && (hw & 0xFC00) == 0x4400) {  // add/cmp/mov high registers, bx, blx
    if ((hw & 0xFF00) == 0x4700) {
      i.alwaysBranches = i.branches = true;
    } else if ((hw & 0xFF00) != 0x4500 && (hw & 0x87) == 0x87) {  // add pc / mov pc
      i.alwaysBranches = i.branches = true;
    } else if ((hw & 0xFF00) != 0x4500) {
      i.computed = ((hw >> 4) & 8) | (hw & 7);
    }
    return i;
  }
  if ((hw & 0xF800) == 0x4800) return Single(true, (hw >> 8) & 7, 15, kNoRegister);  // ldr literal
  if (top == 0x5) {
    const bool load = ((hw >> 9) & 7) >= 3;
    return Single(load, hw & 7, (hw >> 3) & 7, (hw >> 6) & 7);
  }
  if (top >= 0x6 && top <= 0x8) return Single((hw >> 11) & 1, hw & 7, (hw >> 3) & 7, kNoRegister);
  if (top == 0x9) return Single((hw >> 11) & 1, (hw >> 8) & 7, 13, kNoRegister);
  if (top == 0xA) return Computes((hw >> 8) & 7);  // adr, add from sp
  if (top == 0xB) {
    if ((hw & 0xFF00) == 0xB000) return Computes(13);  // add/sub sp
    if ((hw & 0xFF00) == 0xB200 || (hw & 0xFF00) == 0xBA00) return Computes(hw & 7);  // extend, reverse
    if ((hw & 0xF500) == 0xB100) {  // cbz, cbnz
      i.branches = true;
      return i;
    }
    if ((hw & 0xFE00) == 0xB400) {  // push
      i.cycles = 1 + std::popcount(hw & 0x1FF);
      return i;
    }
    if ((hw & 0xFE00) == 0xBC00) {  // pop
      i.cycles = 1 + std::popcount(hw & 0x1FF);
      if (hw & 0x100) i.alwaysBranches = i.branches = true;
      return i;
    }
    if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) i.it = true;
    return i;
  }
  if (top == 0xC) {  // ldm, stm
    i.cycles = 1 + std::popcount(hw & 0xFF);
    return i;
  }
  if (top == 0xD && ((hw >> 8) & 0xF) < 0xE) {  // b<cond>
    i.branches = true;
    return i;
  }
  if ((hw & 0xF800) == 0xE000) i.alwaysBranches = i.branches = true;  // b
  return i;
}

Instruction Decode32(uint32_t hw1, uint32_t hw2) {
  Instruction i;
  i.wide = true;
  if ((hw1 & 0xFE40) == 0xE800) {  // ldm, stm, push.w, pop.w
    i.cycles = 1 + std::popcount(hw2 & 0xDFFF);
    if ((hw1 & 0x0010) && (hw2 & 0x8000)) i.alwaysBranches = i.branches = true;
    return i;
  }
  if ((hw1 & 0xFE40) == 0xE840) {  // load/store dual or exclusive, table branch
    if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) {
      i.cycles = 3;  // the load, the add, then the refill
      i.alwaysBranches = i.branches = true;
    } else if ((hw1 & 0xFFE0) == 0xE840 || (hw1 & 0xFFE0) == 0xE8C0) {
      i.cycles = 2;  // ldrex, strex and their byte and halfword forms
    } else {
      i.cycles = 3;  // ldrd, strd: two words, pipelined together
    }
    return i;
  }
  if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000)) {  // branches and miscellaneous control
    if ((hw2 & 0x5000) == 0x5000 || (hw2 & 0x5000) == 0x1000) {
      i.alwaysBranches = i.branches = true;  // bl, b.w
    } else if ((hw2 & 0x5000) == 0x0000 && ((hw1 >> 7) & 7) != 7) {
      i.branches = true;  // b<cond>.w
    }
    return i;
  }
  if ((hw1 & 0xFE00) == 0xF800) {  // single load or store
    const bool load = hw1 & 0x10;
    const unsigned rn = hw1 & 0xF, rt = hw2 >> 12;
    const bool registerOffset = rn != 15 && !(hw1 & 0x80) && (hw2 & 0x0FC0) == 0;
    const unsigned rm = registerOffset ? hw2 & 0xF : kNoRegister;
    if (load && rt == 15) {
      if (((hw1 >> 5) & 3) == 2) return Single(true, rt, rn, rm, true);
      return i;  // pld: a hint
    }
    return Single(load, rt, rn, rm);
  }
  const unsigned rd = (hw2 >> 8) & 0xF;
  if ((hw1 & 0xFF80) == 0xFB00) {  // mul, mla, mls
    const bool plainMultiply = ((hw1 >> 4) & 7) == 0 && (hw2 & 0x30) == 0 && (hw2 >> 12) == 15;
    i.cycles = plainMultiply ? 1 : 2;
    i.computed = rd;
    return i;
  }
  if ((hw1 & 0xFF80) == 0xFB80) {  // long multiply, divide
    switch ((hw1 >> 4) & 7) {
      case 1:
      case 3: i.cycles = timing::kDivide; break;
      case 4:
      case 6: i.cycles = timing::kLongMultiplyAccumulate; break;
      default: i.cycles = timing::kLongMultiply; break;
    }
    return i;
  }
  // Data processing (immediate, shifted register, register): one cycle. Rd 15 is a
  // compare or test.
  const bool dataProcessing = ((hw1 & 0xF800) == 0xF000 && !(hw2 & 0x8000)) || (hw1 & 0xFE00) == 0xEA00 ||
                              (hw1 & 0xFF00) == 0xFA00;
  if (dataProcessing && rd != 15) i.computed = rd;
  return i;
}

}  // namespace

BlockTiming TimeBlock(const uint8_t* code, uint32_t size) {
  BlockTiming block;
  uint32_t cycles = 0, instructions = 0;
  Instruction previous;
  previous.branches = true;  // nothing folds onto the first instruction of a block
  unsigned itLeft = 0;       // instructions still under an IT
  for (uint32_t at = 0; at + 2 <= size;) {
    const uint32_t hw = code[at] | code[at + 1] << 8;
    Instruction now;
    if ((hw >> 11) >= 0x1D && at + 4 <= size) {
      now = Decode32(hw, code[at + 2] | code[at + 3] << 8);
      at += 4;
    } else {
      now = Decode16(hw);
      at += 2;
    }
    // A branch under an IT may not be taken: the core sees where the next block starts.
    if (itLeft > 0) {
      --itLeft;
      now.alwaysBranches = false;
    }
    if (now.it) itLeft = 4 - static_cast<unsigned>(std::countr_zero(hw & 0xF));
    uint32_t own = now.cycles;
    // IT folds onto a preceding 16-bit instruction and costs nothing.
    if (now.it && !previous.wide && !previous.branches) own = 0;
    if (now.singleAccess && previous.loadedRegister != kNoRegister &&
        now.base != previous.loadedRegister && now.offset != previous.loadedRegister && own > 1)
      own -= 1;
    if (now.singleAccess && previous.computed != kNoRegister &&
        (now.base == previous.computed || now.offset == previous.computed))
      own += 1;
    cycles += own;
    ++instructions;
    block.alwaysBranches = now.alwaysBranches;
    previous = now;
  }
  block.cycles = static_cast<uint16_t>(std::min<uint32_t>(cycles, UINT16_MAX));
  block.instructions = static_cast<uint16_t>(std::min<uint32_t>(instructions, UINT16_MAX));
  block.selfLoop = size == 2 && (code[0] | code[1] << 8) == 0xE7FE;  // b .
  return block;
}

}  // namespace q9::sim
