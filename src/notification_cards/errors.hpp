/*
 * Names each failure the notification plug-in can report and gives the short camel-case text the
 * page receives for it; error_text is constexpr, so the text can be fixed at compile time.
 */
#pragma once
#include <string_view>

namespace qv::notification_cards {

// The plug-in's failures; the page sees only the short camel-case text.
enum class NoticeError {
  Unauthorized,
  StorageUnavailable,
  InvalidHistory,
  StorageBusy,
  StaleHistory,
  DeliveryUnavailable,
  UnknownNotice,
  InvalidConfiguration,
};

constexpr std::string_view error_text(NoticeError e) {
  switch (e) {
    case NoticeError::Unauthorized: return "unauthorized";
    case NoticeError::StorageUnavailable: return "storageUnavailable";
    case NoticeError::InvalidHistory: return "invalidHistory";
    case NoticeError::StorageBusy: return "storageBusy";
    case NoticeError::StaleHistory: return "staleHistory";
    case NoticeError::DeliveryUnavailable: return "deliveryUnavailable";
    case NoticeError::UnknownNotice: return "unknownNotice";
    case NoticeError::InvalidConfiguration: return "invalidConfiguration";
  }
  // Reached only by a value outside the eight named cases, such as one cast from an integer; it
  // reads as a storage failure.
  return "storageUnavailable";
}

}  // namespace qv::notification_cards
