#include "register_image.h"

#include "function_code_defaults.h"

namespace frenic_sim {

RegisterImage FactoryImage(bool allowLinkCommands) {
  RegisterImage image;
  for (const CodeDefault& entry : AllDefaults()) image.Set(entry.code, entry.factory);
  image.Set(kH30, allowLinkCommands ? 3 : 0);
  image.Set(kM21, 283);  // DC link of a 200 V supply at rest
  return image;
}

}  // namespace frenic_sim
