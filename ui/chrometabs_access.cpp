#include "ui/chrometabs_impl.h"

namespace ui {

LRESULT TChromeTabs::Impl::GetObject(WPARAM, LPARAM) { return 0; }
void TChromeTabs::Impl::DisconnectAccessible() {}

} // namespace ui
