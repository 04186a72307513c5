#pragma once

#include "records/numbers.h"
#include "records/recordfile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmaro {

template <std::size_t N> using Bytes = std::array<std::uint8_t, N>;

// One record of players.db1: 215 bytes at byte offset 666 + 215 * n, fields in file order.
struct PlayerRecord {
    FourBytes Playerid;
    Bytes<30> firstname;
    Bytes<35> lastname;
    Bytes<35> nation;
    std::uint8_t caps;
    std::uint8_t goals;
    Bytes<35> club;
    Bytes<10> datejoined;
    Bytes<10> contract;
    Bytes<13> dob;
    std::uint8_t age;
    std::uint8_t goaltick;
    std::uint8_t sweeptick;
    std::uint8_t deftick;
    std::uint8_t anchortick;
    std::uint8_t midtick;
    std::uint8_t supporttick;
    std::uint8_t atttick;
    std::uint8_t righttick;
    std::uint8_t lefttick;
    std::uint8_t centraltick;
    std::uint8_t unshown1;
    std::uint8_t Ability;
    std::uint8_t unshown2;
    std::uint8_t potential;
    std::uint8_t unshown3;
    std::uint8_t unshown4;
    std::uint8_t adaptability;
    std::uint8_t aggression;
    std::uint8_t bigocc;
    std::uint8_t character;
    std::uint8_t consistancy;
    std::uint8_t creativity;
    std::uint8_t determination;
    std::uint8_t dirtyness;
    std::uint8_t dribbling;
    std::uint8_t flair;
    std::uint8_t heading;
    std::uint8_t influence;
    std::uint8_t injury;
    std::uint8_t marking;
    std::uint8_t offball;
    std::uint8_t pace;
    std::uint8_t passing;
    std::uint8_t position;
    std::uint8_t setpieces;
    std::uint8_t shooting;
    std::uint8_t stamina;
    std::uint8_t strength;
    std::uint8_t tackling;
    std::uint8_t technique;

    static constexpr RecordKind kind = RecordKind::Player;
    static constexpr std::size_t width = 215;
    using Raw = Bytes<width>;
    static PlayerRecord fromBytes(const Raw& raw);
    Raw toBytes() const;
};

// One record of tmdata.db1: 776 bytes at byte offset 4579 + 776 * n, fields in file order.
struct TeamRecord {
    FourBytes teamid;
    Bytes<35> lteamname;
    Bytes<35> steamname;
    Bytes<420> unshownblock;
    Bytes<35> nation;
    Bytes<35> region;
    std::uint8_t developed;
    std::uint8_t xcoord;
    std::uint8_t ycoord;
    std::uint8_t eec;
    Bytes<4> unshownfour;
    Bytes<35> city;
    Bytes<35> stadium;
    FourBytes capacity;
    FourBytes seating;
    std::uint8_t following;
    std::uint8_t Reputation;
    std::uint8_t Blend;
    Bytes<10> formation;
    Bytes<10> style;
    Bytes<15> homeT;
    Bytes<15> homeb;
    Bytes<15> awayt;
    Bytes<15> awayb;
    Bytes<15> currdiv;
    Bytes<15> lastdiv;
    std::uint8_t position;
    FourBytes cash;
    std::uint8_t lstd;
    std::uint8_t u21;
    std::uint8_t bteam;
    std::uint8_t essential;
    std::uint8_t transfersys;
    Bytes<3> unshowntail;

    static constexpr RecordKind kind = RecordKind::Team;
    static constexpr std::size_t width = 776;
    using Raw = Bytes<width>;
    static TeamRecord fromBytes(const Raw& raw);
    Raw toBytes() const;
};

// The 50-byte settings record: the data directory as a text field.
struct SettingsRecord {
    Bytes<50> directory;

    static constexpr RecordKind kind = RecordKind::Settings;
    static constexpr std::size_t width = 50;
    using Raw = Bytes<width>;
    static SettingsRecord fromBytes(const Raw& raw);
    Raw toBytes() const;
};

// Text fields. The text is the bytes before the first NUL (all of them when there is none);
// setting writes the text's bytes, cut to the width, then NUL bytes up to the width.
std::string textOf(std::span<const std::uint8_t> field);
void setText(std::span<std::uint8_t> field, std::string_view text);

template <std::size_t N> std::string textOf(const Bytes<N>& field) {
    return textOf(std::span<const std::uint8_t>(field));
}
template <std::size_t N> void setText(Bytes<N>& field, std::string_view text) {
    setText(std::span<std::uint8_t>(field), text);
}

// What a control shows of a field, and how the field is written from the control.
enum class FieldKind {
    Text,         // text box; characters before the first NUL
    ByteNumber,   // text box; 0..255 as decimal text
    FourByte,     // text box; four one-byte digits composed into one number
    PositionFlag, // check box; ticked when the byte is 2, saved as 2 or 0
    FlagByte,     // three-state check box; state = byte (0, 1, 2), saved as 1 when ticked, else 0
};

// A field bound to the control of the same name.
struct FieldSpec {
    std::string_view name; // the field's name and its control's objectName
    std::uint16_t offset;  // from the start of the record
    std::uint16_t width;
    FieldKind kind;
    std::string_view caption; // the caption that stands beside the control
};

// The shown fields of each record kind, in the order in which the save converts them (so the
// first box that fails is the one reported). Bytes of no field here are written back as stored.
std::span<const FieldSpec> playerFields();
std::span<const FieldSpec> teamFields();

// The text fields that the text search compares, in the order in which it compares them.
std::span<const FieldSpec> playerSearchFields();
std::span<const FieldSpec> teamSearchFields();

const FieldSpec& fieldNamed(std::span<const FieldSpec> fields, std::string_view name);

// The record's id (Player Id., Team ID): the screens show it in a box that takes no typing.
bool isRecordId(const FieldSpec& field);

} // namespace velmaro
