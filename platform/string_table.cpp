/*
 * Turns a numeric id into its text by searching one table that is fixed at compile time. The
 * compiler itself walks the table and refuses a wrong order, so the lookup relies on that order
 * and does not check it again at run time. Nothing here changes while the program runs, so
 * concurrent lookups need no lock. Texts come back exactly as stored: the %s and %d in some of
 * them are left for the caller to fill in.
 */
#include "platform/string_table.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace tavrel {

namespace {

// One row of the table. Text only views a string literal, which lives as long as the program, so a
// row owns nothing and the whole table can be a compile-time constant.
struct TResString {
  unsigned Id;
  std::string_view Text;
};

// Sorted by Id: looked up by binary search. Each EMI text starts with its code as the SMSC sends it.
constexpr TResString kStrings[] = {
  // SMSC negative acknowledgement codes: 8000 + code (28 and 29 are not assigned).
  {8001, "01-Checksum error"},
  {8002, "02-Syntax error"},
  {8003, "03-Operation not supported by system"},
  {8004, "04-Operation not allowed"},
  {8005, "05-Call barring active"},
  {8006, "06-AdC invalid"},
  {8007, "07-Authentication failure"},
  {8008, "08-Legitimisation code for all calls, failure"},
  {8009, "09-GA not valid"},
  {8010, "10-Repetition not allowed"},
  {8011, "11-Legitimisation code for repetition, failure"},
  {8012, "12-Priority call not allowed"},
  {8013, "13-Legitimisation code for priority call, failure"},
  {8014, "14-Urgent message not allowed"},
  {8015, "15-Legitimisation code for urgent message, failure"},
  {8016, "16-Reverse charging not allowed"},
  {8017, "17-Legitimisation code for rev. charging, failure"},
  {8018, "18-Deferred delivery not allowed"},
  {8019, "19-New AC not valid"},
  {8020, "20-New legitimisation code not valid"},
  {8021, "21-Standard text not valid"},
  {8022, "22-Time period not valid"},
  {8023, "23-Message type not supported by system"},
  {8024, "24-Message too long"},
  {8025, "25-Requested standard text not valid"},
  {8026, "26-Message type not valid for the pager type"},
  {8027, "27-Message not found in smsc"},
  {8030, "30-Subscriber hang-up"},
  {8031, "31-Fax group not supported"},
  {8032, "32-Fax message type not supported"},
  {8033, "33-Address already in list (60 series)"},
  {8034, "34-Address not in list (60 series)"},
  {8035, "35-List full, cannot add address to list (60 series)"},
  {8036, "36-RPID already in use"},
  {8037, "37-Delivery in progress"},
  {8038, "38-Message forwarded"},
  // Delivery-failure reasons 000..010: 8100 + reason.
  {8100, "000-Unknown subscriber"},
  {8101, "001-Service temporary not available"},
  {8102, "002-Service temporary not available"},
  {8103, "003-Service temporary not available"},
  {8104, "004-Service temporary not available"},
  {8105, "005-Service temporary not available"},
  {8106, "006-Service temporary not available"},
  {8107, "007-Service temporary not available"},
  {8108, "008-Service temporary not available"},
  {8109, "009-Illegal error code"},
  {8110, "010-Network time-out"},
  // Delivery-failure reasons 100..127: 8200 + (reason - 100).
  {8200, "100-Facility not supported"},
  {8201, "101-Unknown subscriber"},
  {8202, "102-Facility not provided"},
  {8203, "103-Call barred"},
  {8204, "104-Operation barred"},
  {8205, "105-SC congestion"},
  {8206, "106-Facility not supported"},
  {8207, "107-Absent subscriber"},
  {8208, "108-Delivery fail"},
  {8209, "109-Sc congestion"},
  {8210, "110-Protocol error"},
  {8211, "111-MS not equipped"},
  {8212, "112-Unknown SC"},
  {8213, "113-SC congestion"},
  {8214, "114-Illegal MS"},
  {8215, "115-MS not a subscriber"},
  {8216, "116-Error in MS"},
  {8217, "117-SMS lower layer not provisioned"},
  {8218, "118-System fail"},
  {8219, "119-PLMN system failure"},
  {8220, "120-HLR system failure"},
  {8221, "121-VLR system failure"},
  {8222, "122-Previous VLR system failure"},
  {8223, "123-Controlling MSC system failure"},
  {8224, "124-VMSC system failure"},
  {8225, "125-EIR system failure"},
  {8226, "126-System failure"},
  {8227, "127-Unexpected data value"},
  // Delivery-failure reasons 200..208: 8300 + (reason - 200).
  {8300, "200-Error in address service centre"},
  {8301, "201-Invalid absolute Validity Period"},
  {8302, "202-Short message exceeds maximum"},
  {8303, "203-Unable to Unpack GSM message"},
  {8304, "204-Unable to convert to IA5 ALPHABET"},
  {8305, "205-Invalid validity period format"},
  {8306, "206-Invalid destination address"},
  {8307, "207-Duplicate message submit"},
  {8308, "208-Invalid message type indicator"},
  // Framework.
  {65200, "Connection is active"},
  {65201, "Connection is inactive"},
  {65202, "Cannot open socket"},
  {65210, "Can't create new socket"},
  {65211, "No address specified"},
  {65212, "Windows socket error: %s (%d), on API '%s'"},
  {65213, "Socket already open"},
  // Engine.
  {65280, "Bad check sum"},
  {65281, "Bad received datagram format"},
  {65282, "Bad received datagram length"},
  {65283, "Expected server answer is \"ACK\" or \"NAK\""},
  {65284, "No assigned COM device"},
  {65285, "Unknown EMI error %d"},
};

// Compares neighbours only, which is enough because the order carries over from pair to pair. The
// test is strict: 8027 followed by 8030 passes, while 8030 followed by another 8030 fails just as
// a descending pair does.
constexpr bool IsSortedById() {
  // Starts at 1 because the body reads the entry before i.
  for (std::size_t i = 1; i < std::size(kStrings); ++i)
    if (kStrings[i - 1].Id >= kStrings[i].Id) return false;
  return true;
}
// Stops the build when a row is added in the wrong place. Without it the binary search could miss
// a row that exists, and of two rows with the same id only the first would be found.
static_assert(IsSortedById(), "string table must be sorted by id without duplicates");

} // namespace

// An unknown id is not an error here: the result is an empty string, so a caller that needs some
// text must test for that.
std::string LoadResString(unsigned id) {
  // Finds the first row whose Id is not below the requested one, which need not be an exact match.
  const auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                   [](const TResString& entry, unsigned key) { return entry.Id < key; });
  // The end test must come first, as there is no row to read there. For example, 65286 runs past
  // the last row, and 8028 lands on the row for 8030; both give an empty string.
  if (it == std::end(kStrings) || it->Id != id) return std::string();
  return std::string(it->Text);
}

} // namespace tavrel
