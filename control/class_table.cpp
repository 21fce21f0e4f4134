#include "control/class_table.h"

#include "control/delivery_item.h"
#include "control/delivery_notification_item.h"

namespace tavrel {

namespace {

// The control (first) and its property page (last) are added here together with their classes.
const TClassEntry kClasses[] = {
    {&CLSID_EMIRetrieveDeliveryItem, TClassKind::AutoObject, &TEMIRetrieveDeliveryItem::CreateInstance, L"Both"},
    {&CLSID_EMIRetrieveDeliveryNotificationItem, TClassKind::AutoObject,
     &TEMIRetrieveDeliveryNotificationItem::CreateInstance, L"Both"},
};

} // namespace

std::span<const TClassEntry> ClassTable() { return kClasses; }

const TClassEntry* FindClass(REFCLSID classId) {
  for (const TClassEntry& entry : kClasses)
    if (IsEqualCLSID(*entry.ClassId, classId)) return &entry;
  return nullptr;
}

} // namespace tavrel
