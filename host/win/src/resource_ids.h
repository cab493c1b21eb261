#pragma once
// Resource ids shared by the resource script and the code.
#define OSTREL_APP_ICON_RESOURCE 101

#ifdef __cplusplus
namespace ostrel::win {
inline constexpr int kAppIconResource = OSTREL_APP_ICON_RESOURCE;
}
#endif
