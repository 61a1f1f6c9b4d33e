#pragma once
// The files of one command make one set: each says something the set keeps. A file that
// holds no image of its kind says nothing (the set would go without that image), and a
// file whose image would replace the one an earlier file of the command gave contradicts
// it (only the last would be written). Both are refused before anything is written. The
// window, which loads one file at a time, keeps replacing as Load File does.
#include <string>

#include "images/image_store.h"

namespace q9::cli {

class SetRules {
 public:
  // Why `path` may not load next (it would replace an image an earlier file gave, named
  // with both files); empty when it may.
  std::string BeforeLoading(const std::string& path) const;
  // Why `path`, just loaded into `store`, does not belong in the set (it gave no image);
  // empty when it does. Notes which images it gave.
  std::string AfterLoading(const std::string& path, const ImageStore& store);

 private:
  std::string mcuFrom_;  // the file that gave the MCU image, when one did
  std::string q9From_;   // the file that gave the Q9 flash image, when one did
};

}  // namespace q9::cli
