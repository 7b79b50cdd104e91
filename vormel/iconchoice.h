// Which of a page's icon addresses a tab asks for, and whether an answer still counts.
// Platform-free.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The first address (in the page's order) whose last path part, ASCII letters lower-cased,
// contains "favicon" or ".ico"; failing that the last address; the empty string for none.
std::wstring ChooseFavIconUrl(const std::vector<std::wstring>& iconUrls);

// A tab's icon requests, each stamped with the address it was made for (a generation that
// every address change moves on), so that an image arriving after the tab left that address
// is dropped instead of shown on the new page. Safe between threads.
class TFavIconRequests {
public:
    // The tab's address changed: every earlier request and stamp is stale.
    void AddressChanged();
    // A request for url is about to be made.
    void Requested(const std::wstring& url);
    // The answer for url arrived. True, with the request's stamp, when it answers a request of
    // the current address; the oldest such request is then done. False when nobody asked for
    // url or the tab has left the address since.
    bool Answered(const std::wstring& url, uint64_t& stamp);
    // Whether a stamp still belongs to the current address.
    bool Current(uint64_t stamp) const;

private:
    mutable std::mutex FMutex;
    uint64_t FGeneration = 1;
    std::deque<std::pair<std::wstring, uint64_t>> FPending;  // oldest first
};
