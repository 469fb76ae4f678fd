/* A byte-paced line between a host and a peer on a pseudo-terminal of its own, for the
 * benchmark: every host is fed as a UART feeds it, one character at a time at the line's speed
 * and framing, whichever program answers at the far end. Only bench/compare.sh builds it.
 *
 *   paced_relay PEER_PATH [--baud B] [--framing 8E1] [--turnaround-us N]
 *       opens PEER_PATH (the line a server printed: frenic-sim unpaced, the libmodbus server),
 *       makes a pseudo-terminal pair for the host, prints "line PATH" and forwards bytes both
 *       ways until killed.
 *
 * Each way is a wire of its own (the line is full duplex, as a UART pair is): a character
 * received from one end is handed to the other a character's time after the wire was last
 * free, and no earlier than a character's time after it came in, so a reply written whole
 * reaches the host as it would from a UART, byte by byte. The peer's way waits --turnaround-us
 * (default 1000) before the first character after a quiet wire, as a device takes time to
 * answer. Time is kept to the microsecond on the monotonic clock; the relay asks the kernel for
 * a 1 us timer slack, as the hosts do.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kQueueSize = 4096 };

/* One way of the line: what came in and waits for its time on the wire. */
struct Wire {
  int from;
  int to;
  unsigned char bytes[kQueueSize];
  int64_t dueNs[kQueueSize]; /* when each character is whole at the far end */
  int head;                  /* next to hand over */
  int count;
  int64_t freeNs; /* when the wire's last character is whole */
  int64_t turnaroundNs;
};

static int64_t NowNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static void MakeRaw(int fd) {
  struct termios raw;
  if (tcgetattr(fd, &raw) != 0) return;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
}

static int BitsPerCharacter(const char* framing) {
  /* "8E1": data bits, parity, stop bits. */
  if (strlen(framing) != 3) return -1;
  const int data = framing[0] - '0';
  const int parity = (framing[1] == 'N' || framing[1] == 'n') ? 0 : 1;
  const int stop = framing[2] - '0';
  if (data < 5 || data > 8 || stop < 1 || stop > 2) return -1;
  return 1 + data + parity + stop;
}

/* Takes in what one end has sent, each character given its time on the wire. */
static int TakeIn(struct Wire* wire, int64_t characterNs) {
  unsigned char buffer[512];
  const int room = kQueueSize - wire->count;
  if (room <= 0) return 0;
  const ssize_t got =
      read(wire->from, buffer, (size_t)(room < (int)sizeof buffer ? room : (int)sizeof buffer));
  if (got < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
  if (got == 0) return -1;
  const int64_t now = NowNs();
  for (ssize_t i = 0; i < got; ++i) {
    /* A character starts when the wire is free, or now (a turnaround after now on the
     * peer's way) when it is quiet; it is whole a character's time later. */
    const int64_t start = wire->freeNs > now ? wire->freeNs : now + wire->turnaroundNs;
    const int64_t due = start + characterNs;
    const int at = (wire->head + wire->count) % kQueueSize;
    wire->bytes[at] = buffer[i];
    wire->dueNs[at] = due;
    wire->freeNs = due;
    ++wire->count;
  }
  return 0;
}

/* Hands over every character whose time has come; one write each, as a UART raises one. */
static int HandOver(struct Wire* wire) {
  const int64_t now = NowNs();
  while (wire->count > 0 && wire->dueNs[wire->head] <= now) {
    const ssize_t put = write(wire->to, &wire->bytes[wire->head], 1);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (put <= 0) return -1;
    wire->head = (wire->head + 1) % kQueueSize;
    --wire->count;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: paced_relay PEER_PATH [--baud B] [--framing 8E1] [--turnaround-us N]\n");
    return 2;
  }
  const char* peerPath = argv[1];
  int baud = 9600;
  const char* framing = "8E1";
  int64_t turnaroundUs = 1000;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--baud") == 0) {
      baud = atoi(argv[i + 1]);
    } else if (strcmp(argv[i], "--framing") == 0) {
      framing = argv[i + 1];
    } else if (strcmp(argv[i], "--turnaround-us") == 0) {
      turnaroundUs = atoll(argv[i + 1]);
    } else {
      fprintf(stderr, "paced_relay: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const int bits = BitsPerCharacter(framing);
  if (baud <= 0 || bits < 0 || turnaroundUs < 0) {
    fprintf(stderr, "paced_relay: bad speed, framing or turnaround\n");
    return 2;
  }
  const int64_t characterNs = (int64_t)bits * 1000000000 / baud;
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

  const int peer = open(peerPath, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (peer < 0) {
    fprintf(stderr, "paced_relay: %s: %s\n", peerPath, strerror(errno));
    return 1;
  }
  MakeRaw(peer);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    perror("paced_relay: pseudo-terminal");
    return 1;
  }
  /* Ours stays open, so a host closing its end does not hang the line up. */
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) {
    perror("paced_relay: pseudo-terminal");
    return 1;
  }
  MakeRaw(slave);
  MakeRaw(master);
  printf("line %s (%d %s, paced, peer %s)\n", name, baud, framing, peerPath);
  fflush(stdout);

  static struct Wire toPeer, toHost;
  toPeer.from = master;
  toPeer.to = peer;
  toHost.from = peer;
  toHost.to = master;
  toHost.turnaroundNs = turnaroundUs * 1000;
  for (;;) {
    struct pollfd ends[2] = {{master, POLLIN, 0}, {peer, POLLIN, 0}};
    /* Sleep until the next character is due, or until either end sends. */
    int64_t nextNs = -1;
    if (toPeer.count > 0) nextNs = toPeer.dueNs[toPeer.head];
    if (toHost.count > 0 && (nextNs < 0 || toHost.dueNs[toHost.head] < nextNs)) {
      nextNs = toHost.dueNs[toHost.head];
    }
    struct timespec wait = {1, 0};
    if (nextNs >= 0) {
      int64_t left = nextNs - NowNs();
      if (left < 0) left = 0;
      wait.tv_sec = (time_t)(left / 1000000000);
      wait.tv_nsec = (long)(left % 1000000000);
    }
    const int ready = ppoll(ends, 2, &wait, NULL);
    if (ready < 0 && errno != EINTR) break;
    /* A host that closes its end is no error: the line waits for the next one. */
    if (ready > 0 && (ends[0].revents & POLLIN) != 0 && TakeIn(&toPeer, characterNs) < 0) {
      toPeer.count = 0;
    }
    if (ready > 0 && (ends[1].revents & POLLIN) != 0 && TakeIn(&toHost, characterNs) < 0) break;
    if (ready > 0 && (ends[1].revents & (POLLHUP | POLLERR)) != 0 &&
        (ends[1].revents & POLLIN) == 0) {
      break;
    }
    if (HandOver(&toPeer) < 0) break;
    HandOver(&toHost);
  }
  return 0;
}
