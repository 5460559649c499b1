#pragma once

// Typing at the pace the receiving program takes. Key events go out in small
// chunks; before the next chunk, the focused program confirms it has read the
// last one. A game reading a fixed number of input events per frame then loses
// nothing, and a keycode's binding is changed only once the receiver has read
// every key that used it. No platform include: each backend supplies its own
// ReceiverConfirmation.

#include <chrono>

namespace chatglot::platform {

using PaceClock = std::chrono::steady_clock;

// The focused program's answer that it has read every input event sent before
// a request, as the platform offers it.
class ReceiverConfirmation {
 public:
  virtual ~ReceiverConfirmation() = default;

  // Looks for the receiver of the coming keys (the focus may have moved since
  // the last sequence); false when it cannot confirm anything.
  virtual bool findReceiver() = 0;
  // Delivers every event sent so far and asks the receiver to confirm it has
  // read them; false when the request could not be made.
  virtual bool request() = 0;
  // Waits for the answer to the last request until |deadline|; true when it
  // came. May throw when a stop is requested.
  virtual bool awaitAnswer(PaceClock::time_point deadline) = 0;
  // At a chunk's end, after request(): waits until the receiver may be sent
  // the next chunk; true when it may. A receiver that reads in order and
  // without a frame limit may allow it before the last answer (then
  // answeredAll() is false until a later wait). Defaults to awaitAnswer().
  virtual bool awaitReadyForMore(PaceClock::time_point deadline) { return awaitAnswer(deadline); }
  // Whether every request made so far was answered.
  virtual bool answeredAll() const { return true; }
  // Delivers every event sent so far and waits until |until|, for a receiver
  // that cannot confirm. May throw when a stop is requested.
  virtual void pause(PaceClock::time_point until) = 0;
  virtual PaceClock::time_point now() { return PaceClock::now(); }
  // True when the receiver found last works out a key's character only after
  // it has answered (wine translates key messages as the program takes them):
  // settle() then also waits for awaitTaken().
  virtual bool readsKeysAfterAnswering() const { return false; }
  // For such a receiver, after its answer: waits until |deadline| for its
  // sign that the program has taken every key answered for; false when none
  // came (the sequence then goes on at the fallback pace).
  virtual bool awaitTaken(PaceClock::time_point deadline) {
    (void)deadline;
    return false;
  }
  // True when, after its last answer, the receiver was seen to be done
  // reading (asleep until the next events come): the next chunk is then read
  // in a pass of its own, never together with the last one. Also true for a
  // receiver seen to take its input as it arrives, without frames.
  virtual bool doneReading() const { return false; }
  // True when the receiver was seen to read for long after its answers (a
  // frame's read that outlasts the spacing of chunks): chunks are then the
  // rule's smallest.
  virtual bool readsSlowly() const { return false; }
  // Input events a chunk may hold by what is known of how the receiver
  // takes them, beyond the rule's sizes (0: nothing more). Counts only while
  // doneReading().
  virtual int earnedChunkEvents() const { return 0; }
};

// The input events a game counts for each key event (SDL: KEYDOWN and
// TEXTINPUT for a press that types text, KEYUP for a release; a mapping
// change is one KEYMAPCHANGED).
inline constexpr int textPressEvents = 2;
inline constexpr int keyPressEvents = 1;
inline constexpr int releaseEvents = 1;
inline constexpr int mappingChangeEvents = 1;

// What a game's input buffer may hold for a press that types |textBytes| bytes
// of UTF-8: Teeworlds keeps the key, each byte of the text, and the text event
// once more as a key. SDL's own count (2) is never more.
constexpr int textPressEventsOf(int textBytes) { return keyPressEvents + textBytes + 1; }

struct PaceRule {
  // Input events in one chunk. A game takes 32 per frame at most, and its
  // poll loop can read two chunks within one frame.
  int chunkEvents = 16;
  // A chunk sent once the receiver was seen done reading the last one: it is
  // read in a pass of its own, so it may take a whole frame's 32.
  int chunkEventsWhenDoneReading = 32;
  // A chunk for a receiver whose reads outlast the chunks' spacing (0: no
  // such size).
  int chunkEventsWhenReadingSlowly = 0;
  // Longest wait for one answer. A receiver that misses it (hung, or it
  // dropped the request) is paced by the fallback for the rest of the sequence.
  std::chrono::milliseconds answerTimeout{1000};
  // For a receiver that cannot confirm: the pause after each chunk, and the
  // wait after its last event before settle() returns (before a keycode is
  // rebound, after a mapping change).
  std::chrono::microseconds fallbackChunkPause{0};
  std::chrono::milliseconds fallbackSettle{0};
};

// The measured rule (see docs/architecture.md).
PaceRule defaultPaceRule();

// Counts the input events of a sequence into chunks and waits for the
// receiver between them. One per synthesiser; used on one thread.
class TypingPace {
 public:
  TypingPace(ReceiverConfirmation& receiver, const PaceRule& rule);

  // A new sequence: finds the receiver again and starts an empty chunk.
  void begin();

  // Called before sending |events| input events that must reach the receiver
  // together (a character with its modifiers; a chord with its Backspace):
  // when they do not fit in the current chunk, first waits until the receiver
  // has taken the chunk so far. Events within an earlier, larger group that is
  // not used up yet are never cut from it. A group larger than a chunk gets a
  // chunk of its own.
  void keepTogether(int events);

  // Counts |events| just sent into the current chunk.
  void sent(int events);

  // Waits until the receiver has taken everything sent so far (before a
  // keycode that was typed is rebound or given back): its answer, or, when it
  // cannot confirm, fallbackSettle after the last event. Returns at once when
  // nothing was sent since the last confirmation.
  void settle();

  // Waits for the receiver's answer for everything sent so far when it can
  // confirm; otherwise returns at once (what follows is read in order, so a
  // receiver that cannot confirm needs no wait after a mapping change).
  void settleIfConfirming();

  // Whether the current receiver confirms (false after a missed answer).
  bool confirming() const { return confirming_; }

 private:
  void cut(bool settling);
  bool answered(bool all);
  int chunkLimit() const;

  ReceiverConfirmation& receiver_;
  PaceRule rule_;
  bool confirming_ = false;
  int inChunk_ = 0;
  int kept_ = 0;  // events still to come in the current group
  bool unconfirmed_ = false;
  PaceClock::time_point lastSent_{};
};

}  // namespace chatglot::platform
