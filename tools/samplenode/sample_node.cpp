/*
 * Builds the contents of the sample node in memory from fixed tables and arithmetic alone, with no
 * clock and no random source. One counter, serial, runs through the bags in the order they are
 * built, and the date and wording of a message are worked out from it. A plan for each Q bag names
 * the route lines that matter; the others are filled in from the same counter. The finished Q bags
 * are then copied into G bags or left loose, so an inner bag has to be complete before the one
 * that holds it.
 */
#include "samplenode/sample_node.h"

#include <array>
#include <map>
#include <optional>
#include <string_view>

namespace zem::samplenode {

namespace {

// The route line as this node's neighbours write it, and the older form that the tracer
// still reads: space, "Q", C7h, AAh, ":", space.
constexpr char kRoutePrefix[] = " QRoute: ";
// The escape \xAA ends here only because a colon is no hex digit; a digit or a letter A to F right
// behind it would be read as part of the escape.
constexpr char kOldRoutePrefix[] = " Q\xC7\xAA: ";

// The prefix is kept as a choice and not as text, so routeLine is the one place that turns it into
// bytes; entries is what follows the prefix.
struct Route {
  enum class Prefix { Current, Old } prefix = Prefix::Current;
  std::string entries;
};

Route route(std::string entries) {
  return Route{Route::Prefix::Current, std::move(entries)};
}
Route oldRoute(std::string entries) {
  return Route{Route::Prefix::Old, std::move(entries)};
}

constexpr std::array<std::string_view, 12> kPeople = {
    "Ann Baker", "Bill Carter", "Carla Diaz", "Dave Evans",  "Erik Foster", "Fay Gordon",
    "Gus Hale",  "Helen Irwin", "Ivan Jones", "Jill Knight", "Ken Lowe",    "Lisa Moore",
};

constexpr std::array<std::string_view, 12> kSubjects = {
    "Modem init strings", "Echomail routing",  "New node list", "Hard disk for sale",
    "Net 251 gateway",    "Sysop meeting",     "Door games",    "Baud rates again",
    "Packer versions",    "Nodelist compiler", "Lost mail",     "QRoute lines",
};

// The first twelve go with kSubjects by index, so the two tables must change together: entry 4,
// about the gateway, belongs to "Net 251 gateway". Those after them are the short replies; at
// least one must remain, because message takes a remainder by their count.
constexpr std::array<std::string_view, 16> kSentences = {
    "Has anybody got the USR Courier to answer at 9600 with error correction?",
    "My mail to net 251 took four days last week; where does it sit?",
    "The new node list is out, with six new nodes in net 250.",
    "Selling a 40 MB hard disk, low hours, with its controller card.",
    "The gateway to net 251 polls twice a night now, at 2 and at 4.",
    "We meet on Saturday at the usual place; bring your own disks.",
    "Which door games do your callers like best this winter?",
    "Is 2400 still worth supporting, or is everyone on 9600 by now?",
    "PKZIP 1.10 packs better, but some nodes still run PKARC.",
    "The nodelist compiler chokes on the new entries for net 320.",
    "Three bags went missing on Tuesday night; did anyone get them?",
    "The QRoute lines show that the mail went through 250/1 first.",
    "Thanks for the tip, it works fine here now.",
    "I will bring it up at the meeting.",
    "Let me know by netmail if you want a copy.",
    "Same problem here, no answer yet.",
};

constexpr std::array<std::string_view, 4> kOrigins = {
    "The Sample Board (250/1)",
    "Harbour Lights BBS (250/12)",
    "North Gate (251/10)",
    "Midnight Express (250/3)",
};

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Keeps only the last two digits, with a leading zero where needed: 9 gives "09", and 107 would
// give "07".
std::string twoDigits(unsigned value) {
  std::string text(1, static_cast<char>('0' + (value / 10) % 10));
  text += static_cast<char>('0' + value % 10);
  return text;
}

// Letters that stand for an encrypted text: the same for the same seed, every time.
std::string scrambledText(unsigned seed, size_t length) {
  std::string text;
  // Unsigned arithmetic wraps on overflow by definition, which is what keeps the sequence
  // repeatable.
  uint32_t state = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < length; ++i) {
    state = state * 1103515245u + 12345u;
    // The letter is taken from the upper 16 bits because the low bits of such a generator repeat
    // after short cycles; the remainder by 26 keeps it within A to Z.
    text += static_cast<char>('A' + (state >> 16) % 26);
  }
  return text;
}

std::string routeLine(const Route& r) {
  return (r.prefix == Route::Prefix::Old ? kOldRoutePrefix : kRoutePrefix) + r.entries;
}

// Message `serial` (counted over the whole node, so that no two are alike) with its old
// route line, if any, in front of the line that begins with 11h.
std::string message(unsigned serial, const std::optional<Route>& oldRoute, bool encrypted) {
  bagkit::BagMessage m;
  // Days run from 1 to 28, so the date exists in whichever month serial picks.
  const unsigned day = 1 + serial % 28;
  // Serial 1 gives "Date: 02 Feb 97  09:07": day 1 + 1, month index 1, hour 8 + 1, minute 7. Hours
  // stay within 8 to 21.
  const std::string date = "Date: " + twoDigits(day) + " " + std::string(kMonths[serial % 12]) +
                           " 97  " + twoDigits(8 + serial % 14) + ":" + twoDigits(serial * 7 % 60);
  if (encrypted) {
    m.firstLine = ".EC " + scrambledText(serial, 12);
    m.headLines.push_back(date);
    if (oldRoute) m.headLines.push_back(routeLine(*oldRoute));
    // The offsets give each scrambled line a seed of its own. They stay clear of the seeds of the
    // first lines as long as serial is below 1000; the sample ends at serial 99.
    m.bodyStartText = scrambledText(serial + 1000, 60);
    m.textLines = {scrambledText(serial + 2000, 60), scrambledText(serial + 3000, 41)};
    return bagkit::buildMessage(m);
  }
  const size_t from = serial % kPeople.size();
  // Sender and recipient never coincide: the indices would be equal only if 4 * serial + 3 were a
  // multiple of 12, and that sum is odd. This depends on kPeople having twelve names. Serial 1
  // picks entries 1 and 8, Bill Carter writing to Ivan Jones.
  const size_t to = (serial * 5 + 3) % kPeople.size();
  m.firstLine = "From: " + std::string(kPeople[from]) +
                "  To: " + (serial % 3 == 0 ? std::string("All") : std::string(kPeople[to])) +
                "  Subj: " + std::string(kSubjects[serial % kSubjects.size()]);
  m.headLines.push_back(date);
  if (oldRoute) m.headLines.push_back(routeLine(*oldRoute));
  const std::string_view toName = kPeople[to];
  // The same test on serial as in the To field, so that a message to All also greets all.
  // Otherwise the greeting takes the name up to its first space, "Hi Ivan," for serial 1.
  m.bodyStartText = serial % 3 == 0 ? std::string("Hello all,")
                                    : "Hi " + std::string(toName.substr(0, toName.find(' '))) + ",";
  m.textLines.push_back("");
  // The first sentence is on the subject; replies add a short one.
  m.textLines.emplace_back(kSentences[serial % kSubjects.size()]);
  if (serial % 2 == 1) {
    m.textLines.emplace_back(
        kSentences[kSubjects.size() + serial % (kSentences.size() - kSubjects.size())]);
  }
  m.textLines.push_back("");
  m.textLines.push_back(std::string(kPeople[from]));
  m.textLines.push_back("");
  m.textLines.push_back("--- GT Power");
  m.textLines.push_back(" * Origin: " + std::string(kOrigins[serial % kOrigins.size()]));
  return bagkit::buildMessage(m);
}

// What the messages that no new route line is written for carry: whatever their last node
// wrote. Their route lines are taken out all the same.
std::optional<Route> everydayRoute(unsigned serial) {
  switch (serial % 4) {
    case 0:
      return route("250/1m14 250/7");
    case 1:
      return route("251/10f23 250/1sa2 250/7");
    case 2:
      return oldRoute("250/1m14 250/7");
    default:
      return std::nullopt;
  }
}

// The build calls fill this by position in braces, so a field added or moved here must be matched
// in each of them. In routes a nullopt is itself a plan and means no route line; an ordinal that
// is absent gets everydayRoute instead.
struct QBagPlan {
  std::string name;
  bagkit::Key key;
  std::string headerText;
  std::string shownHeader;
  uint16_t firstNumber;
  size_t messageCount;
  std::map<size_t, std::optional<Route>> routes;  // by message ordinal, 1-based
  std::vector<size_t> encrypted;                  // ordinals
  std::string note;
};

// The packed header form: F4h and four groups of three digits, shown "nnn/nnn: VUVE nnn/nnn".
std::string packedHeader(std::string_view digits) {
  // F4h stands in a literal of its own and the digits are joined at run time, since digits written
  // behind \xF4 in the same literal would be taken into the escape.
  return "\xF4" + std::string(digits);
}

// serial is the caller's counter: it goes up once per message and is left at the first value free
// for the next bag. After the 12 messages of q12a, q12b starts at 13. Swapping build calls or
// changing a messageCount therefore changes the messages of the bags built later.
SampleQBag build(const QBagPlan& plan, unsigned& serial) {
  SampleQBag bag;
  bag.name = plan.name;
  bag.key = plan.key;
  bag.headerText = plan.headerText;
  bag.shownHeader = plan.shownHeader;
  bag.firstNumber = plan.firstNumber;
  bag.note = plan.note;
  for (size_t ordinal = 1; ordinal <= plan.messageCount; ++ordinal, ++serial) {
    const auto planned = plan.routes.find(ordinal);
    // In q12a ordinal 6 is planned as nullopt and gets no route line, while ordinal 2 is not in
    // the map and, at serial 2, gets the old-prefix line from everydayRoute.
    const std::optional<Route> old =
        planned != plan.routes.end() ? planned->second : everydayRoute(serial);
    bool encrypted = false;
    for (size_t e : plan.encrypted) encrypted = encrypted || e == ordinal;
    bag.messages.push_back(message(serial, old, encrypted));
  }
  return bag;
}

}  // namespace

SampleNode sampleNode() {
  SampleNode node;
  node.schedule = "NET=250\nNODE=7\n";
  // Set before gtCnf, which is put together from it, so the LO= line and this field name the same
  // directory.
  node.logDirectory = "C:\\GT\\LOGS";
  node.gtCnf = "LO=" + node.logDirectory + "\n";

  // Keys with bytes that must be escaped in the head lines (CR, Ctrl-Z, the escape 10h).
  unsigned serial = 1;
  const SampleQBag q12a = build(
      {"Q0000012.001",
       {0x5A, 0xA5},
       packedHeader("250007250012"),
       "250/007: VUVE 250/012",
       1,
       12,
       {{1, route("250/1m14 250/7")}, {6, std::nullopt}, {11, route("250/1m14 250/7su20 250/12")}},
       {},
       "routes: this node last (Updated), none (Started), sent on to 250/12 before (Left)"},
      serial);
  // The one bag whose header is written as plain text and not in the packed form, so headerText
  // and shownHeader are equal.
  const SampleQBag q12b = build(
      {"Q0000012.002",
       {0x0D, 0x1A},
       "250/7: VUVE 250/12",
       "250/7: VUVE 250/12",
       240,
       14,
       {{1, route("250/1m14 250/5")}, {6, oldRoute("250/1m14 250/7")}, {11, route("250/9tu22")}},
       {},
       "routes: a gap (Updated, gaps), the old prefix (Updated), one entry (Started)"},
      serial);
  // Counted in 16 bits, messages 1 to 6 take the numbers 65530 to 65535 and message 7 goes on at
  // 0, which makes the traced 11th message number 4.
  const SampleQBag q3a =
      build({"Q0000003.001",
             {0x10, 0x7F},
             packedHeader("250007250003"),
             "250/007: VUVE 250/003",
             65530,
             12,
             {{1, route("250/1m14 250/7su20 250/4")},
              {6, route("250/1m14 250/7")},
              {11, route("250/12w3 250/7")}},
             {},
             "routes: sent on to 250/4 before (Changed), this node last (Updated, twice);"
             " numbers pass 65535"},
            serial);
  // The list {1, 4} holds ordinals. Message 1 is encrypted with a planned route; message 4, at
  // serial 42, is encrypted with the old-prefix line of everydayRoute.
  const SampleQBag q3b = build(
      {"Q0000003.002",
       {0xC3, 0x3C},
       packedHeader("250007250003"),
       "250/007: VUVE 250/003",
       77,
       12,
       {{1, route("250/1m14 250/7su20 250/3")}, {6, route("250/1m14 250/7")}, {11, std::nullopt}},
       {1, 4},
       "encrypted; routes: sent on before (Left), this node last (Updated), none (Started)"},
      serial);
  const SampleQBag q44 =
      build({"Q0000044.001",
             {0x21, 0x43},
             packedHeader("250007251044"),
             "250/007: VUVE 251/044",
             1001,
             13,
             {{1, std::nullopt},
              {6, route("250/1m14 251/10f23 250/7")},
              {11, route("251/10f23 250/7su20 251/44")}},
             {},
             "routes: none (Started), this node last (Updated), sent on before (Left)"},
            serial);
  // The header runs the other way round from q3a: 250/3 comes first and 250/7 second.
  const SampleQBag q45 =
      build({"Q0000045.001",
             {0x99, 0x01},
             packedHeader("250003250007"),
             "250/003: VUVE 250/007",
             500,
             12,
             {{1, std::nullopt}, {6, route("250/3th11 250/7")}, {11, route("250/3th11 250/5")}},
             {},
             "from 250/3; routes: none (Started, */*), this node last (Updated), a gap (gaps)"},
            serial);
  const SampleQBag loose99 = build({"Q0000099.250",
                                    {0x31, 0x41},
                                    packedHeader("250007250099"),
                                    "250/007: VUVE 250/099",
                                    1,
                                    12,
                                    {},
                                    {},
                                    "lies loose in MAILOUT: never looked at"},
                                   serial);
  const SampleQBag loose100 = build({"Q0000100.251",
                                     {0x59, 0x26},
                                     packedHeader("250007251100"),
                                     "250/007: VUVE 251/100",
                                     1,
                                     12,
                                     {},
                                     {},
                                     "lies loose in MAILOUT: never looked at"},
                                    serial);

  SampleGBag g12{"G0000012.250", PackerKind::Zip, {}, {q12a, q12b}};
  SampleGBag g3{"G0000003.250", PackerKind::Arc, {}, {q3a, q3b}};
  SampleGBag g45{"G0000045.251", PackerKind::Arc, {}, {q45}};
  // g45 is copied in here, so it must be filled by now. It is left out of node.gbags, where it
  // would appear a second time, outside its outer bag.
  SampleGBag g44{"G0000044.251", PackerKind::Zip, {g45}, {q44}};
  node.gbags = {g12, g3, g44};
  node.looseQBags = {loose99, loose100};
  return node;
}

// The messages are complete bytes already; name, shownHeader and note take no part in the result.
std::string unsqueezedBag(const SampleQBag& bag) {
  return bagkit::buildBag(bag.key, bag.headerText, bag.firstNumber, bag.messages);
}

}  // namespace zem::samplenode
