// x10d's socket protocol on its own: request lines read into requests or
// refused with their error codes, the stream split into lines at any chunk
// size with its 64 KiB bound, and the answer and event lines written.
#include "daemon/protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace x10d::protocol;

// ----- Requests read -----

}  // namespace

namespace x10d::protocol {
// Requests and errors as the failures of the tables show them.
void PrintTo(const Request& request, std::ostream* out) {
    *out << commandName(request.command) << " id " << request.id.json;
    // Unit requests are the ones shown in detail; a request of another kind prints just its
    // command name and id, so a mismatch in its house, level or clock setting has to be found from
    // the table row.
    if (const auto* units = std::get_if<UnitRequest>(&request.command)) {
        // House and unit are printed only when set, which tells an address from a description:
        // "p16" shows as [p16 hc 15 unit 16], while "Hall lamp" shows as [Hall lamp].
        for (const UnitArg& u : units->units) {
            *out << " [" << u.given << (u.hc ? " hc " + std::to_string(*u.hc) : "")
                 << (u.unit ? " unit " + std::to_string(*u.unit) : "") << "]";
        }
        *out << " level " << int{units->level};
    }
}
// GoogleTest finds these printers by argument-dependent lookup, so they must stand in the
// namespace of the types they print and not in the unnamed one around the tests.
void PrintTo(const Error& error, std::ostream* out) {
    *out << errorLine(error);
}
}  // namespace x10d::protocol

namespace {

// The house counts from 0 and the unit from 1, so P16 is 15 and 16. The text stays as the client
// wrote it, in its own case, because it takes part in the comparison of requests.
UnitArg address(const char* given, uint8_t hc, uint16_t unit) {
    return UnitArg{given, hc, unit};
}
// With neither house nor unit set, the text is left for a later lookup in the profile; parsing
// alone doesn't tell whether such a unit exists.
UnitArg description(const char* given) {
    return UnitArg{given, std::nullopt, std::nullopt};
}

// The whole request is compared, id included, so a row has to spell out the fields that its line
// leaves at their defaults, such as level 0 for "on".
struct GoodCase {
    const char* line;
    Request expected;
};

class ReadsRequest : public ::testing::TestWithParam<GoodCase> {};

// The assertion guards both uses of std::get: the one in its message is evaluated only on failure,
// when the result holds an Error, and the one below runs only when it holds a Request.
TEST_P(ReadsRequest, IntoItsTypedRequest) {
    Parsed parsed = parseLine(GetParam().line);
    ASSERT_TRUE(std::holds_alternative<Request>(parsed))
        << GetParam().line << " refused: " << std::get<Error>(parsed).code;
    EXPECT_EQ(std::get<Request>(parsed), GetParam().expected) << GetParam().line;
}

using UV = UnitRequest::Verb;
using HV = HouseRequest::Verb;
using Setting = ClockSetRequest::Setting;

// An Id holds JSON text, so the string id x-7 is expected with its quotes. Houses are accepted in
// either case and become 0 to 15: "B" is 1 and "p" is 15. Days become one bit each, Tuesday 0x02,
// Wednesday 0x04 and Sunday 0x40, from a short or a full name in any case. A clock-set with
// neither time nor day is valid and carries no setting. Keys may come in any order, and a trailing
// carriage return does no harm.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadsRequest,
    ::testing::Values(
        GoodCase{R"({"id":1,"command":"on","units":["A1"]})",
                 {Id{"1"}, UnitRequest{UV::On, {address("A1", 0, 1)}, 0}}},
        GoodCase{R"({"id":"x-7","command":"off","units":["p16","B3"]})",
                 {Id{"\"x-7\""},
                  UnitRequest{UV::Off, {address("p16", 15, 16), address("B3", 1, 3)}, 0}}},
        GoodCase{R"({"command":"dim","units":["C2"],"level":15,"id":9})",
                 {Id{"9"}, UnitRequest{UV::Dim, {address("C2", 2, 2)}, 15}}},
        GoodCase{R"({"id":2,"command":"dim","units":["Hall lamp"],"level":0})",
                 {Id{"2"}, UnitRequest{UV::Dim, {description("Hall lamp")}, 0}}},
        // Not addresses by the profile's rule, so descriptions to look up.
        GoodCase{R"({"id":3,"command":"fade","units":["A01","A1x","A17","Q1","A 1"]})",
                 {Id{"3"}, UnitRequest{UV::Fade,
                                       {description("A01"), description("A1x"), description("A17"),
                                        description("Q1"), description("A 1")},
                                       0}}},
        GoodCase{R"({"id":4,"command":"up","units":["a10"]})",
                 {Id{"4"}, UnitRequest{UV::Up, {address("a10", 0, 10)}, 0}}},
        GoodCase{R"({"id":5,"command":"all-on","house":"B"})",
                 {Id{"5"}, HouseRequest{HV::AllOn, 1, 0}}},
        GoodCase{R"({"id":6,"command":"all-off","house":"p"})",
                 {Id{"6"}, HouseRequest{HV::AllOff, 15, 0}}},
        GoodCase{R"({"id":7,"command":"all-lamps-dim","house":"C","level":7})",
                 {Id{"7"}, HouseRequest{HV::AllLampsDim, 2, 7}}},
        GoodCase{R"({"id":8,"command":"all-lamps-fade","house":"D"})",
                 {Id{"8"}, HouseRequest{HV::AllLampsFade, 3, 0}}},
        GoodCase{R"({"id":10,"command":"clock"})", {Id{"10"}, ClockRequest{}}},
        GoodCase{R"({"id":11,"command":"clock-set"})", {Id{"11"}, ClockSetRequest{}}},
        GoodCase{R"({"id":12,"command":"clock-set","time":"13:45","day":"Tue"})",
                 {Id{"12"}, ClockSetRequest{Setting{13, 45, 0x02}}}},
        GoodCase{R"({"id":13,"command":"clock-set","time":"0:00","day":"sunday"})",
                 {Id{"13"}, ClockSetRequest{Setting{0, 0, 0x40}}}},
        GoodCase{R"({"id":14,"command":"clock-set","time":"23:59","day":"WED"})",
                 {Id{"14"}, ClockSetRequest{Setting{23, 59, 0x04}}}},
        GoodCase{R"({"id":15,"command":"base"})", {Id{"15"}, BaseRequest{}}},
        GoodCase{R"({"id":16,"command":"base-set","house":"J","confirm":true})",
                 {Id{"16"}, BaseSetRequest{9}}},
        GoodCase{R"({"id":17,"command":"state"})", {Id{"17"}, StateRequest{}}},
        GoodCase{" {\"id\" : -3 , \"command\" : \"subscribe\"}\r", {Id{"-3"}, SubscribeRequest{}}},
        GoodCase{R"({"id":2.5,"command":"state"})", {Id{"2.5"}, StateRequest{}}},
        // A key given twice counts with its last value.
        GoodCase{R"({"id":1,"id":2,"command":"off","command":"state"})",
                 {Id{"2"}, StateRequest{}}}));

// The rows give the line sent, then the id and the code expected back. An id of "null" means that
// no usable id was read from the line.
struct BadCase {
    std::string line;
    const char* id;    // the JSON of the id the error carries
    const char* code;  // the literal code of docs/protocol.md
};

class RefusesRequest : public ::testing::TestWithParam<BadCase> {};

// The id is checked along with the code because a client matches an answer to its request by it:
// once the id has been read, later errors must carry it.
TEST_P(RefusesRequest, WithItsErrorCode) {
    Parsed parsed = parseLine(GetParam().line);
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << GetParam().line << " accepted";
    const Error& error = std::get<Error>(parsed);
    EXPECT_EQ(error.code, GetParam().code) << GetParam().line;
    EXPECT_EQ(error.id.json, GetParam().id) << GetParam().line;
}

// The rows also fix which error wins. Broken JSON gives a null id even where an id can be seen in
// the text. The "on" request with "unit" both has an unknown argument and lacks "units", and the
// unknown one is reported. For base-set a missing house comes before the confirmation. A number
// too large for a double, 1e999, fails as JSON and not as a bad id, and 7.0 is no level because
// levels must be written as integers from 0 to 15.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusesRequest,
    ::testing::Values(
        BadCase{"", "null", "not-json"}, BadCase{"{\"id\":1,", "null", "not-json"},
        BadCase{"{\"id\":1,\"command\":\"on\",\"units\":[\"A1\"]} x", "null", "not-json"},
        BadCase{"{\"id\":1,\"command\":\"st\xff\"}", "null", "not-json"},
        BadCase{"[1,2]", "null", "not-object"}, BadCase{"\"on\"", "null", "not-object"},
        BadCase{"{\"command\":\"state\"}", "null", "missing-id"},
        BadCase{"{\"id\":null,\"command\":\"state\"}", "null", "bad-id"},
        BadCase{"{\"id\":true,\"command\":\"state\"}", "null", "bad-id"},
        BadCase{"{\"id\":[1],\"command\":\"state\"}", "null", "bad-id"},
        BadCase{"{\"id\":1e999,\"command\":\"state\"}", "null", "not-json"},
        BadCase{"{\"id\":4}", "4", "missing-command"},
        BadCase{"{\"id\":\"a\",\"command\":7}", "\"a\"", "bad-command"},
        BadCase{"{\"id\":5,\"command\":\"monitor\"}", "5", "unknown-command"},
        BadCase{"{\"id\":5,\"command\":\"ON\",\"units\":[\"A1\"]}", "5", "unknown-command"},
        BadCase{"{\"id\":6,\"command\":\"state\",\"units\":[\"A1\"]}", "6", "unknown-argument"},
        BadCase{"{\"id\":6,\"command\":\"on\",\"unit\":\"A1\"}", "6", "unknown-argument"},
        BadCase{"{\"id\":7,\"command\":\"on\"}", "7", "missing-argument"},
        BadCase{"{\"id\":7,\"command\":\"dim\",\"units\":[\"A1\"]}", "7", "missing-argument"},
        BadCase{"{\"id\":7,\"command\":\"all-on\"}", "7", "missing-argument"},
        BadCase{"{\"id\":7,\"command\":\"all-lamps-dim\",\"house\":\"A\"}", "7",
                "missing-argument"},
        BadCase{"{\"id\":7,\"command\":\"clock-set\",\"time\":\"10:00\"}", "7", "missing-argument"},
        BadCase{"{\"id\":7,\"command\":\"clock-set\",\"day\":\"Mon\"}", "7", "missing-argument"},
        BadCase{"{\"id\":7,\"command\":\"base-set\",\"confirm\":true}", "7", "missing-argument"},
        BadCase{"{\"id\":8,\"command\":\"on\",\"units\":\"A1\"}", "8", "bad-units"},
        BadCase{"{\"id\":8,\"command\":\"on\",\"units\":[]}", "8", "bad-units"},
        BadCase{"{\"id\":9,\"command\":\"on\",\"units\":[\"A1\",3]}", "9", "bad-unit"},
        BadCase{"{\"id\":9,\"command\":\"off\",\"units\":[\"\"]}", "9", "bad-unit"},
        BadCase{"{\"id\":10,\"command\":\"all-on\",\"house\":\"Q\"}", "10", "bad-house"},
        BadCase{"{\"id\":10,\"command\":\"all-off\",\"house\":\"AB\"}", "10", "bad-house"},
        BadCase{"{\"id\":10,\"command\":\"all-off\",\"house\":1}", "10", "bad-house"},
        BadCase{"{\"id\":10,\"command\":\"base-set\",\"house\":\"@\",\"confirm\":true}", "10",
                "bad-house"},
        BadCase{"{\"id\":11,\"command\":\"dim\",\"units\":[\"A1\"],\"level\":16}", "11",
                "bad-level"},
        BadCase{"{\"id\":11,\"command\":\"dim\",\"units\":[\"A1\"],\"level\":-1}", "11",
                "bad-level"},
        BadCase{"{\"id\":11,\"command\":\"dim\",\"units\":[\"A1\"],\"level\":7.0}", "11",
                "bad-level"},
        BadCase{"{\"id\":11,\"command\":\"all-lamps-dim\",\"house\":\"A\",\"level\":\"7\"}", "11",
                "bad-level"},
        BadCase{"{\"id\":12,\"command\":\"clock-set\",\"time\":\"24:00\",\"day\":\"Mon\"}", "12",
                "bad-time"},
        BadCase{"{\"id\":12,\"command\":\"clock-set\",\"time\":\"9:5\",\"day\":\"Mon\"}", "12",
                "bad-time"},
        BadCase{"{\"id\":12,\"command\":\"clock-set\",\"time\":1345,\"day\":\"Mon\"}", "12",
                "bad-time"},
        BadCase{"{\"id\":13,\"command\":\"clock-set\",\"time\":\"09:05\",\"day\":\"Mo\"}", "13",
                "bad-day"},
        BadCase{"{\"id\":13,\"command\":\"clock-set\",\"time\":\"09:05\",\"day\":\"Mondays\"}",
                "13", "bad-day"},
        BadCase{"{\"id\":14,\"command\":\"base-set\",\"house\":\"B\"}", "14", "confirm-needed"},
        BadCase{"{\"id\":14,\"command\":\"base-set\",\"house\":\"B\",\"confirm\":false}", "14",
                "confirm-needed"},
        BadCase{"{\"id\":14,\"command\":\"base-set\",\"house\":\"B\",\"confirm\":\"yes\"}", "14",
                "confirm-needed"}));

// A client sees these texts, so they must name the culprit from the request itself: the unknown
// command, the argument that is lacking, or the one that isn't taken.
TEST(ErrorMessage, NamesTheCommandOrArgumentAtFault) {
    EXPECT_EQ(std::get<Error>(parseLine(R"({"id":1,"command":"monitor"})")).message,
              "there is no command 'monitor'");
    EXPECT_EQ(std::get<Error>(parseLine(R"({"id":1,"command":"dim","units":["A1"]})")).message,
              "'dim' needs 'level'");
    EXPECT_EQ(std::get<Error>(parseLine(R"({"id":1,"command":"on","unit":"A1"})")).message,
              "'on' takes no argument 'unit'");
}

// Most names go round through parseLine and back through commandName, so a name that reads as one
// command and prints as another fails here. The loops are grouped by the arguments the commands
// need to be accepted.
TEST(CommandName, IsTheNameTheClientWrote) {
    for (const char* name : {"on", "off", "fade", "up"}) {
        std::string line =
            std::string("{\"id\":1,\"command\":\"") + name + "\",\"units\":[\"A1\"]}";
        EXPECT_STREQ(commandName(std::get<Request>(parseLine(line)).command), name);
    }
    for (const char* name : {"all-on", "all-off", "all-lamps-fade"}) {
        std::string line = std::string("{\"id\":1,\"command\":\"") + name + "\",\"house\":\"A\"}";
        EXPECT_STREQ(commandName(std::get<Request>(parseLine(line)).command), name);
    }
    // clock-set belongs here because it is accepted without time and day; with just one of the two
    // it would be refused and std::get would throw.
    for (const char* name : {"clock", "clock-set", "base", "state", "subscribe"}) {
        std::string line = std::string("{\"id\":1,\"command\":\"") + name + "\"}";
        EXPECT_STREQ(commandName(std::get<Request>(parseLine(line)).command), name);
    }
    // The last three need a level or a confirmation as well, so they are built directly instead of
    // being parsed.
    EXPECT_STREQ(commandName(Command{UnitRequest{UV::Dim, {}, 3}}), "dim");
    EXPECT_STREQ(commandName(Command{HouseRequest{HV::AllLampsDim, 0, 3}}), "all-lamps-dim");
    EXPECT_STREQ(commandName(Command{BaseSetRequest{2}}), "base-set");
}

// ----- The stream split into lines -----

// Every line the splitter gives, an over-long one as "<too long>".
struct Collected {
    std::vector<std::string> lines;
    // The callback holds a pointer to this object, so the object must outlive it. It copies the
    // text of each line, so the collected lines don't depend on the splitter's buffer after the
    // call returns.
    LineSplitter::Sink sink() {
        return [this](const LineSplitter::Line& line) {
            lines.push_back(line.tooLong ? std::string("<too long>") : std::string(line.text));
        };
    }
};

// The chunk must be at least 1, or the loop would never advance. The last piece may be shorter,
// since substr stops at the end of the stream.
std::vector<std::string> splitInChunks(const std::string& stream, size_t chunk) {
    LineSplitter splitter;
    Collected got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        splitter.feed(std::string_view(stream).substr(at, chunk), got.sink());
    }
    // Without this call a last line that has no newline would stay in the splitter and be missing
    // from the result.
    splitter.finish(got.sink());
    return got.lines;
}

// Lines come out as they are: empty ones are kept and a carriage return before the newline stays,
// for the parser to skip as white space. The last text counts as a line although no newline ends
// it.
TEST(LineSplitter, GivesTheSameLinesWhateverTheChunks) {
    const std::string stream =
        "{\"id\":1,\"command\":\"state\"}\n\n{\"id\":2}\r\nabc\n\nlast without newline";
    const std::vector<std::string> expected = {
        "{\"id\":1,\"command\":\"state\"}", "", "{\"id\":2}\r", "abc", "", "last without newline"};
    // Sizes from a single byte to the whole stream put the cuts in many places, among them between
    // a carriage return and its newline and inside a line.
    for (size_t chunk :
         {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{13}, size_t{64}, stream.size()}) {
        EXPECT_EQ(splitInChunks(stream, chunk), expected) << "chunks of " << chunk;
    }
}

TEST(LineSplitter, HoldsALineUntilItsNewline) {
    LineSplitter splitter;
    Collected got;
    splitter.feed("{\"id\":", got.sink());
    splitter.feed("1}", got.sink());
    EXPECT_TRUE(got.lines.empty());
    // One chunk can end a line and begin the next: the newline releases the text held from two
    // earlier feeds, while the new brace is held and not given, as finish isn't called here.
    splitter.feed("\n{", got.sink());
    EXPECT_EQ(got.lines, std::vector<std::string>{"{\"id\":1}"});
}

// The bound: 65536 bytes before the newline is a line, 65537 is refused at
// once, and the next line is read again.
struct BoundCase {
    // The bytes before the newline, which itself isn't counted.
    size_t length;
    // The bytes given to the splitter in each feed.
    size_t chunk;
};

class LineBound : public ::testing::TestWithParam<BoundCase> {};

// Both outcomes must give exactly two lines. For the over-long one this shows that it is reported
// once, not once per chunk, and that its remainder doesn't come out as a line of its own.
TEST_P(LineBound, RefusesOneOverAndRecoversOnTheNextLine) {
    const size_t length = GetParam().length;
    const std::string stream = std::string(length, 'x') + "\nnext\n";
    std::vector<std::string> lines = splitInChunks(stream, GetParam().chunk);
    if (length <= 65536) {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].size(), length);
    } else {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "<too long>");
    }
    EXPECT_EQ(lines[1], "next");
}

// The chunk sizes reach the bound in different ways. With 4096, sixteen chunks make exactly 65536
// bytes, so the newline or the one byte too many opens the seventeenth. With 70000 the whole
// stream, at most 65543 bytes, comes in one feed. The 200000 row goes on skipping over many chunks
// after the refusal.
INSTANTIATE_TEST_SUITE_P(Table, LineBound,
                         ::testing::Values(BoundCase{65536, 1}, BoundCase{65536, 4096},
                                           BoundCase{65536, 70000}, BoundCase{65537, 1},
                                           BoundCase{65537, 4096}, BoundCase{65537, 70000},
                                           BoundCase{200000, 999}));

// Refusing at the first byte over the bound, without waiting for a newline, keeps a client that
// never sends one from making the splitter hold ever more text.
TEST(LineBound, IsRefusedBeforeItsNewlineComes) {
    LineSplitter splitter;
    Collected got;
    splitter.feed(std::string(65536, 'x'), got.sink());
    EXPECT_TRUE(got.lines.empty());
    splitter.feed("y", got.sink());
    EXPECT_EQ(got.lines, std::vector<std::string>{"<too long>"});
    // The rest of it is skipped, however much comes, and its end is no line.
    splitter.feed(std::string(100000, 'z'), got.sink());
    // This newline ends the skipping and must not produce an empty line; what follows it is read
    // as usual.
    splitter.feed("z\n", got.sink());
    splitter.feed("{}", got.sink());
    splitter.finish(got.sink());
    EXPECT_EQ(got.lines, (std::vector<std::string>{"<too long>", "{}"}));
}

// The stream mixes a valid request, an over-long line, a line that isn't JSON and a last request
// without a newline. Each must give one answer, in the order sent, and neither bad line may stop
// the reading of those after it.
TEST(RequestReader, AnswersEveryLineInOrder) {
    RequestReader reader;
    std::vector<std::string> answers;
    // A request is answered with a plain done line without being carried out, which is enough to
    // show that its id came through.
    auto sink = [&answers](Parsed&& parsed) {
        answers.push_back(std::holds_alternative<Error>(parsed)
                              ? errorLine(std::get<Error>(parsed))
                              : doneLine(std::get<Request>(parsed).id));
    };
    const std::string stream = "{\"id\":1,\"command\":\"state\"}\n" + std::string(70000, ' ') +
                               "\nnot json\n{\"id\":2,\"command\":\"subscribe\"}";
    for (char c : stream) {
        // The view covers the loop's own variable, which is gone at the next turn, so the reader
        // has to keep a copy of any byte it still needs.
        reader.feed(std::string_view(&c, 1), sink);
    }
    // The subscribe request has no newline, so its answer comes only from this call.
    reader.finish(sink);
    EXPECT_EQ(answers,
              (std::vector<std::string>{
                  "{\"id\":1,\"ok\":true,\"result\":{}}\n",
                  "{\"id\":null,\"ok\":false,\"error\":{\"code\":\"line-too-long\",\"message\":"
                  "\"the line is over 65536 bytes\"}}\n",
                  "{\"id\":null,\"ok\":false,\"error\":{\"code\":\"not-json\",\"message\":"
                  "\"the line is not JSON\"}}\n",
                  "{\"id\":2,\"ok\":true,\"result\":{}}\n"}));
}

// ----- Answers and events written -----

TEST(AnswerLines, AreTheLiteralLinesOfTheirKeyOrder) {
    // The id is JSON text already and is written as it stands; quoting it again would change it
    // for the client.
    EXPECT_EQ(doneLine(Id{"\"a\""}), "{\"id\":\"a\",\"ok\":true,\"result\":{}}\n");
    // The arguments after the id are day bits, hour, minute and house. 0x05 is 0x01 for Monday
    // plus 0x04 for Wednesday, 7 and 4 are padded to "07:04", and house 1 is "B".
    EXPECT_EQ(clockLine(Id{"3"}, 0x05, 7, 4, 1),
              "{\"id\":3,\"ok\":true,\"result\":{\"days\":[\"Mon\",\"Wed\"],\"time\":\"07:04\","
              "\"base\":\"B\"}}\n");
    // No day bits give an empty array, not a missing key, and 15 is the last house, "P".
    EXPECT_EQ(clockLine(Id{"3"}, 0, 23, 59, 15),
              "{\"id\":3,\"ok\":true,\"result\":{\"days\":[],\"time\":\"23:59\","
              "\"base\":\"P\"}}\n");
    EXPECT_EQ(baseLine(Id{"4"}, 0), "{\"id\":4,\"ok\":true,\"result\":{\"base\":\"A\"}}\n");
    // Quotes in a description are escaped, and a unit without a level still has the key, as null,
    // so every unit in the answer has the same keys.
    EXPECT_EQ(stateLine(Id{"5"}, {{0, 1, "Hall \"big\" lamp", "Lamp", "dim", 7},
                                  {2, 16, "", "Appliance", "off", std::nullopt}}),
              "{\"id\":5,\"ok\":true,\"result\":{\"units\":["
              "{\"address\":\"A1\",\"description\":\"Hall \\\"big\\\" lamp\",\"type\":\"Lamp\","
              "\"state\":\"dim\",\"level\":7},"
              "{\"address\":\"C16\",\"description\":\"\",\"type\":\"Appliance\","
              "\"state\":\"off\",\"level\":null}]}}\n");
    EXPECT_EQ(stateLine(Id{"5"}, {}), "{\"id\":5,\"ok\":true,\"result\":{\"units\":[]}}\n");
    EXPECT_EQ(errorLine(Error{Id{"6"}, "line-down", "the line to /dev/ttyUSB0 is down"}),
              "{\"id\":6,\"ok\":false,\"error\":{\"code\":\"line-down\",\"message\":"
              "\"the line to /dev/ttyUSB0 is down\"}}\n");
    // This line has no "ok" key, which tells it apart from the done, result and error lines.
    EXPECT_EQ(queuedLine(Id{"7"}, 3), "{\"id\":7,\"queued\":3}\n");
}

// The ids are chosen to break a reader that converts them carelessly: 18446744073709551615 is the
// largest unsigned 64-bit number and would be rounded as a double, 2.5 would lose its fraction as
// an integer, and the last string holds an escaped quote that must be escaped again in the answer.
TEST(AnswerLines, EchoTheIdAsRead) {
    for (const char* id : {"0", "-12", "18446744073709551615", "2.5", "\"\"", "\"a\\\"b\""}) {
        std::string line = std::string("{\"id\":") + id + ",\"command\":\"state\"}";
        Parsed parsed = parseLine(line);
        ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << line;
        EXPECT_EQ(doneLine(std::get<Request>(parsed).id),
                  std::string("{\"id\":") + id + ",\"ok\":true,\"result\":{}}\n");
    }
}

TEST(EventTime, IsLocalTimeToTheMillisecondWithItsOffset) {
    const char* saved = std::getenv("TZ");
    // The value is copied before TZ is changed, since setenv may invalidate the pointer that
    // getenv returned.
    std::string old = saved ? saved : "";
    // In POSIX notation the number counts hours west of UTC, so EST5 is five hours behind and has
    // no summer time. That makes 18:36 UTC 13:36 with the offset -05:00, whatever the machine's
    // own zone.
    setenv("TZ", "EST5", 1);
    // The C library may keep using the zone it read earlier until tzset is called, so the call
    // follows each change of TZ.
    tzset();
    // 2026-12-25 18:36:05.123 UTC
    auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798223765123LL));
    std::string est = eventTime(at);
    setenv("TZ", "UTC0", 1);
    tzset();
    std::string utc = eventTime(at);
    // The zone is put back before the checks, so later tests in this process see the one they
    // started with. A variable that was unset is removed again, because an empty TZ isn't the same
    // as none.
    if (saved) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(est, "2026-12-25T13:36:05.123-05:00");
    EXPECT_EQ(utc, "2026-12-25T18:36:05.123+00:00");
}

// In a report the second byte holds the house in its upper half and the function in its lower. The
// unit mask counts from the top: 0xA000 has bits 15 and 13 set, which are units 1 and 3. A full
// mask also sets "all_units", a function without a name is written as "Function" and its number,
// and missing descriptions are filled up with empty strings, one per unit.
TEST(EventLines, AreTheLiteralLinesOfTheirKeyOrder) {
    // House A (wire 0x60) On (2), units 1 and 3 (mask 0xA000, low byte first).
    EXPECT_EQ(reportEventLine({"2026-12-25T18:36:05.123+00:00",
                               {0x01, 0x62, 0x00, 0xA0, 0x00, 0x00},
                               {"Hall lamp", ""}}),
              "{\"event\":\"report\",\"time\":\"2026-12-25T18:36:05.123+00:00\",\"house\":\"A\","
              "\"units\":[1,3],\"descriptions\":[\"Hall lamp\",\"\"],\"all_units\":false,"
              "\"function\":\"On\",\"code\":2,\"raw\":\"01 62 00 A0 00 00\"}\n");
    // House B (wire 0xE0), all units, function 9, no descriptions given.
    EXPECT_EQ(
        reportEventLine({"t", {0x00, 0xE9, 0xFF, 0xFF, 0x12, 0x34}, {}}),
        "{\"event\":\"report\",\"time\":\"t\",\"house\":\"B\",\"units\":[1,2,3,4,5,6,7,"
        "8,9,10,11,12,13,14,15,16],\"descriptions\":[\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
        "\"\",\"\",\"\",\"\",\"\",\"\",\"\"],\"all_units\":true,\"function\":\"Function 9\","
        "\"code\":9,\"raw\":\"00 E9 FF FF 12 34\"}\n");
    // House 2 is "C", and the mask 0x8001 has its highest and lowest bits set, giving units 1 and
    // 16. The descriptions stand in the order of the units.
    EXPECT_EQ(commandEventLine({.time = "t",
                                .source = "x10ctl pid 42 uid 1000",
                                .command = "dim",
                                .hc = 2,
                                .mask = 0x8001,
                                .descriptions = {"Desk", "Porch"},
                                .level = 7}),
              "{\"event\":\"command\",\"time\":\"t\",\"source\":\"x10ctl pid 42 uid 1000\","
              "\"command\":\"dim\",\"house\":\"C\",\"units\":[1,16],\"descriptions\":"
              "[\"Desk\",\"Porch\"],\"level\":7}\n");
    // Fields left unset here, such as house, mask and level, add no key to the line. The setting
    // is written under "clock" because "time" already holds the time of the event; 9 and 5 become
    // "09:05" and 0x40 is Sunday.
    EXPECT_EQ(commandEventLine({.time = "t",
                                .source = "s",
                                .command = "clock-set",
                                .clock = ClockSetRequest::Setting{9, 5, 0x40}}),
              "{\"event\":\"command\",\"time\":\"t\",\"source\":\"s\",\"command\":\"clock-set\","
              "\"clock\":\"09:05\",\"days\":[\"Sun\"]}\n");
    // Base 10, counted from 0, is house "K".
    EXPECT_EQ(commandEventLine({.time = "t", .source = "s", .command = "base-set", .base = 10}),
              "{\"event\":\"command\",\"time\":\"t\",\"source\":\"s\",\"command\":\"base-set\","
              "\"base\":\"K\"}\n");
    // The flag false is written as "lost", with the reason for the loss.
    EXPECT_EQ(lineEventLine({"t", false, "/dev/ttyUSB0", "input/output error"}),
              "{\"event\":\"line\",\"time\":\"t\",\"state\":\"lost\",\"device\":"
              "\"/dev/ttyUSB0\",\"reason\":\"input/output error\"}\n");
    // The flag true is written as "found", and an empty reason leaves its key out.
    EXPECT_EQ(lineEventLine({"t", true, "/dev/ttyUSB0", ""}),
              "{\"event\":\"line\",\"time\":\"t\",\"state\":\"found\",\"device\":"
              "\"/dev/ttyUSB0\"}\n");
}

}  // namespace
