// dnd_target: an X client whose window takes XDND drops (protocol version 5), for drag tests.
//
//   dnd_target [--title TEXT] [--size WxH] [--position X,Y] [--answer copy|move|refuse|silent]
//
// Prints the window id ("0x…") once the window is mapped, then one line per drag event:
//   enter <offered type>...
//   leave
//   drop <action the source asked for> <the text/uri-list data, with \r, \n and \ escaped>
// --answer says what the window answers to each position: accept the copy action (the default;
// any other action is refused), accept only with the move action, refuse, or not answer at all. A
// drop is finished as taken, with the action that was answered.

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_client.h"

namespace {

using namespace e2e::client;

// Supplies this client's defaults for the common window options and adds the one flag of its own.
// The answer is plain text that main compares by value, so a new kind of answer needs a change in
// both parse and main.
struct Options : WindowOptions {
  Options() : WindowOptions{"dnd-target", 300, 200, 0, 0} {}
  std::string answer = "copy";
};

// The callback claims only --answer and returns false for other flags. The value is checked once
// after reading, so a misspelt answer makes the client stop with its usage text instead of running
// with an answer that no branch knows.
bool parse(int argc, char** argv, Options& options) {
  const bool read = readFlags(argc, argv, options, [&](const std::string& flag, const char* value) {
    if (flag != "--answer")
      return false;
    options.answer = value;
    return true;
  });
  return read && (options.answer == "copy" || options.answer == "move" ||
                  options.answer == "refuse" || options.answer == "silent");
}

// Asks the server and waits for the reply, whose text has no terminating zero and needs its
// length. An invalid atom such as XCB_NONE gives no reply and becomes "?"; that is what a drop
// line shows as its action when the answer is silent, since askedAction is then never set.
std::string atomName(xcb_connection_t* c, xcb_atom_t value) {
  xcb_get_atom_name_reply_t* reply =
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr);
  if (reply == nullptr)
    return "?";
  std::string name(xcb_get_atom_name_name(reply),
                   static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
  std::free(reply);
  return name;
}

// Keeps each drop on one output line, as URI lists end their lines with \r\n. Backslashes are
// escaped too, so that a reader can tell a real line break from a backslash followed by an "n" in
// the data.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// The parameter is a reference to an array of exactly five values, so sizeof gives the full 20
// bytes; a pointer would give only its own size. With an empty event mask the server delivers the
// message to the client that created the target window. The flush is needed because the main loop
// may block right afterwards.
void send(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type, const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = to;
  message.type = type;
  std::memcpy(message.data.data32, data, sizeof data);
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(c);
}

}  // namespace

// Sets the window up completely before mapping it, then answers events until the connection ends.
// A drop takes two steps: XdndDrop only requests the data, and the later selection event prints
// the line and tells the source that the drop is finished. Exit status 2 means bad arguments, 1 no
// display.
int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: dnd_target [--title TEXT] [--size WxH] [--position X,Y] "
                 "[--answer copy|move|refuse|silent]\n");
    return 2;
  }
  xcb_connection_t* c = connectToDisplay("dnd_target");
  if (c == nullptr)
    return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // The values must follow the order of the mask bits, background before event mask. Only exposure
  // is selected, because client messages sent with an empty mask arrive without it.
  const std::uint32_t values[] = {0xD0D0D0, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                    static_cast<std::int16_t>(options.x), static_cast<std::int16_t>(options.y),
                    static_cast<std::uint16_t>(options.width),
                    static_cast<std::uint16_t>(options.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  setText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, options.title);
  const std::uint32_t version = 5;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "XdndAware"), XCB_ATOM_ATOM, 32, 1,
                      &version);
  xcb_size_hints_t hints{};
  // The 1 marks the position as chosen by the user, which window managers usually respect. The
  // hints are set before mapping, since a window manager reads them when it places the window.
  xcb_icccm_size_hints_set_position(&hints, 1, options.x, options.y);
  xcb_icccm_set_wm_normal_hints(c, window, &hints);
  xcb_map_window(c, window);
  xcb_flush(c);

  const xcb_atom_t enter = atom(c, "XdndEnter"), position = atom(c, "XdndPosition");
  const xcb_atom_t status = atom(c, "XdndStatus"), leave = atom(c, "XdndLeave");
  const xcb_atom_t drop = atom(c, "XdndDrop"), finished = atom(c, "XdndFinished");
  const xcb_atom_t copy = atom(c, "XdndActionCopy"), move = atom(c, "XdndActionMove");
  const xcb_atom_t typeList = atom(c, "XdndTypeList"), selection = atom(c, "XdndSelection");
  const xcb_atom_t uriList = atom(c, "text/uri-list"), property = atom(c, "GLIMPSE_DROP");

  // A window can be exposed many times, but its id must be printed just once.
  bool announced = false;
  // These three values carry a drag from one event to the next: the source from enter is told
  // about the finish, and the actions from the latest answered position go into the drop line and
  // the finish message.
  xcb_window_t source = XCB_NONE;
  xcb_atom_t askedAction = XCB_NONE, answeredAction = XCB_NONE;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    // The top bit marks events made with SendEvent, as XDND messages are. Without the mask a
    // client message would read as 161 instead of 33 and match no branch.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_EXPOSE && !announced) {
      announce(c, window);
      announced = true;
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      const std::uint32_t* data = message->data.data32;
      if (message->type == enter) {
        source = data[0];
        std::string line = "enter";
        // The lowest bit says that the source offers more than three types and lists them in a
        // property on its window. Otherwise the message itself holds up to three, with XCB_NONE in
        // unused places.
        if (data[1] & 1) {
          xcb_get_property_reply_t* list = xcb_get_property_reply(
              c, xcb_get_property(c, 0, source, typeList, XCB_ATOM_ATOM, 0, 64), nullptr);
          const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(list));
          // The length is in bytes and an atom takes four, so 20 bytes are five types. The request
          // above reads at most 64.
          for (int i = 0; list && i < xcb_get_property_value_length(list) / 4; ++i)
            line += " " + atomName(c, types[i]);
          std::free(list);
        } else {
          for (int i = 2; i < 5; ++i) {
            if (data[i] != XCB_NONE)
              line += " " + atomName(c, data[i]);
          }
        }
        std::printf("%s\n", line.c_str());
      } else if (message->type == position && options.answer != "silent") {
        askedAction = data[4];
        // Cleared for each position, so an earlier acceptance does not outlast a later refusal.
        // With the answer copy, a source that first asks for copy and then for move gets copy,
        // then XCB_NONE.
        answeredAction = XCB_NONE;
        if (options.answer == "copy" && askedAction == copy)
          answeredAction = copy;
        if (options.answer == "move")
          answeredAction = move;
        // The flags value 3 accepts the drop and asks for further position messages; 0 refuses.
        // The rectangle is left empty.
        const std::uint32_t reply[5] = {window, answeredAction != XCB_NONE ? 3u : 0u, 0, 0,
                                        answeredAction};
        send(c, data[0], status, reply);
      } else if (message->type == leave) {
        std::printf("leave\n");
      } else if (message->type == drop) {
        // The request carries the time from the drop message, so that the source can match it to
        // this drag. The data arrives later as a selection event.
        xcb_convert_selection(c, window, selection, uriList, property, data[2]);
        xcb_flush(c);
      }
    } else if (type == XCB_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      std::string text;
      // When the source could not convert its data, the property is XCB_NONE. The text then stays
      // empty, but the drop line and the finish message still go out, so neither the test nor the
      // source is left waiting.
      if (notify->property != XCB_NONE) {
        // The length counts units of four bytes, so up to 262144 bytes are read. The 1 deletes the
        // property once it has been read to its end, which leaves nothing behind for the next
        // drop.
        xcb_get_property_reply_t* value = xcb_get_property_reply(
            c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr);
        if (value != nullptr) {
          text.assign(static_cast<const char*>(xcb_get_property_value(value)),
                      static_cast<std::size_t>(xcb_get_property_value_length(value)));
        }
        std::free(value);
      }
      std::printf("drop %s %s\n", atomName(c, askedAction).c_str(), escaped(text).c_str());
      const std::uint32_t reply[5] = {window, 1, answeredAction, 0, 0};
      send(c, source, finished, reply);
    }
    // Output to a pipe is buffered in blocks, so without this flush a test would wait for lines
    // that are already printed.
    std::fflush(stdout);
    std::free(event);
  }
  return 0;
}
