#include "register_image.h"

namespace frenic_sim {

RegisterImage FactoryImage(bool allowLinkCommands) {
  RegisterImage image;
  image.Set(kF03, 60);                  // Hz
  image.Set(kF04, 60);                  // Hz
  image.Set(kF05, 200);                 // V
  image.Set(kF07, 60);                  // 6.0 s
  image.Set(kF08, 60);                  // 6.0 s
  image.Set(FunctionCode{0, 15}, 70);   // F15 frequency limit, high (Hz)
  image.Set(FunctionCode{3, 1}, 4);     // P01 motor poles
  image.Set(FunctionCode{3, 3}, 1450);  // P03 motor rated current, 0.01 A
  image.Set(kH30, allowLinkCommands ? 3 : 0);
  image.Set(kM21, 283);  // DC link of a 200 V supply at rest
  return image;
}

}  // namespace frenic_sim
