#include "control/class_table.h"

#include "control/delivery_item.h"
#include "control/delivery_notification_item.h"
#include "control/emi_client_x.h"
#include "control/emi_client_x_property_page.h"
#include "hosting/server/misc_status.h"

namespace tavrel {

namespace {

// Factories are made in this order. The property page has no ProgID and no threading model: it lives
// in its creator's apartment.
const TClassEntry kClasses[] = {
    {&CLSID_EMIClientX, TClassKind::Control, &CreateComponentControl<TEMIClientX>, L"Both",
     ComponentControlMiscStatus(0), 1},
    {&CLSID_EMIRetrieveDeliveryItem, TClassKind::AutoObject, &TEMIRetrieveDeliveryItem::CreateInstance, L"Both"},
    {&CLSID_EMIRetrieveDeliveryNotificationItem, TClassKind::AutoObject,
     &TEMIRetrieveDeliveryNotificationItem::CreateInstance, L"Both"},
    {&CLSID_EMIClientXPropertyPage, TClassKind::PropertyPage, &TEMIClientXPropertyPage::CreateInstance, nullptr, 0, 0,
     L"TEMIClientXPropertyPage"},
};

} // namespace

std::span<const TClassEntry> ClassTable() { return kClasses; }

const TClassEntry* FindClass(REFCLSID classId) {
  for (const TClassEntry& entry : kClasses)
    if (IsEqualCLSID(*entry.ClassId, classId)) return &entry;
  return nullptr;
}

} // namespace tavrel
