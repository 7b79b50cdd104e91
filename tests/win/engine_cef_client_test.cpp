// The real backend's client as the engine calls it, without the engine: what it does with the
// references the engine lends it.
#include <gtest/gtest.h>

#include "engine/cef/internal.h"

namespace {

// Calls the client's pop-up callback as the engine does: the engine proposes the opener's
// client and lends one reference to it for the call.
bool Popup(cef::Client* opener, int popupId, int disposition, cef_client_t*& proposed) {
    cef_life_span_handler_t* handler = opener->client_.s.get_life_span_handler(&opener->client_.s);
    cef_window_info_t info{};
    cef_popup_features_t features{};
    cef_browser_settings_t settings{};
    int noJs = 0;
    proposed = opener->AddRefFor();
    int cancelled = handler->on_before_popup(handler, nullptr, nullptr, popupId, nullptr, nullptr, disposition, 1,
                                             &features, &info, &proposed, &settings, nullptr, &noJs);
    handler->base.release(&handler->base);
    return cancelled != 0;
}

TEST(RealClient, PopupsGiveBackTheClientReferenceOnEveryPath) {
    const int before = cef::LiveClients();
    {
        TChromium opener, other;
        opener.OnBeforePopup = [&](const ICefBrowserRef&, const ICefFrameRef&, const std::wstring&,
                                   const std::wstring&, TCefWindowOpenDisposition d, bool, const TCefPopupFeatures&,
                                   TCefWindowInfo&, TChromium*& client, TCefBrowserSettings&, bool&, bool& cancel) {
            if (d == WOD_NEW_POPUP) cancel = true;    // refused
            if (d == WOD_NEW_WINDOW) client = &other;  // redirected to another component
        };
        cef::Client* client = cef::ClientFor(opener.state().link, false);
        const int refs = client->Refs();
        for (int i = 0; i < 20; ++i) {
            cef_client_t* proposed = nullptr;
            EXPECT_TRUE(Popup(client, i, WOD_NEW_POPUP, proposed));
        }
        EXPECT_EQ(client->Refs(), refs) << "cancelled pop-ups";
        for (int i = 0; i < 5; ++i) {
            cef_client_t* proposed = nullptr;
            EXPECT_FALSE(Popup(client, 100 + i, WOD_CURRENT_TAB, proposed));  // let through, same client
            EXPECT_EQ(proposed, &client->client_.s);
        }
        EXPECT_EQ(client->Refs(), refs) << "pop-ups kept by their opener";
        cef::Client* target = cef::ClientFor(other.state().link, false);
        const int targetRefs = target->Refs();
        for (int i = 0; i < 5; ++i) {
            cef_client_t* proposed = nullptr;
            EXPECT_FALSE(Popup(client, 200 + i, WOD_NEW_WINDOW, proposed));
            ASSERT_EQ(proposed, &target->client_.s);
            proposed->base.release(&proposed->base);  // the engine's, once that pop-up has ended
        }
        EXPECT_EQ(client->Refs(), refs) << "pop-ups redirected to another component";
        EXPECT_EQ(target->Refs(), targetRefs);
        EXPECT_EQ(cef::LiveClients(), before + 2);
    }
    // The components are gone: the next client made lets their clients go.
    TChromium later;
    cef::ClientFor(later.state().link, false);
    EXPECT_EQ(cef::LiveClients(), before + 1);
}

} // namespace
