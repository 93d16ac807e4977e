#!/usr/bin/env python3
"""Plays a collector's side of the protocol with pinscope-run, for
protocol.sh: fakecollector.py CASE [RANK SIZE]. It claims over the
inherited PINSCOPE_RUN_FD and then, by CASE:
  report   sends INSIDE (mpich, RANK of SIZE, at MPI_Finalize), takes its
           SAY and RECORD, sends it back as rank RANK's frame with an empty frame
           for every other rank (rank 0 only), and waits for SAY and DONE (writing
           each SAY's text on standard error)
  silent   claims, then closes without sending INSIDE
  early    sends INSIDE marked as sent at the exit, takes its RECORD and
           closes, as a rank that exits before MPI_Finalize
  gone     sends INSIDE at MPI_Finalize, takes its RECORD, then closes
           before the frames, as rank 0 ended while it waits for them
  twice    claims twice: writes the second claim's answer
  huge     sends the head of a frame longer than any record can be, then
           waits (30 s at most) for pinscope-run to close its socket
Writes "answer A", "record", "done" and "closed" (or "not closed") lines
on standard output as it goes."""
import json
import os
import socket
import struct
import sys


def frame(sock, data=None):
    if data is not None:
        sock.sendall(struct.pack("=I", len(data)) + data)
        return None
    head = b""
    while len(head) < 4:
        part = sock.recv(4 - len(head))
        if not part:
            return None
        head += part
    (n,) = struct.unpack("=I", head)
    body = b""
    while len(body) < n:
        part = sock.recv(n - len(body))
        if not part:
            return None
        body += part
    return body


def said(sock):
    """Reads SAY and writes its text on standard error, as a collector does."""
    text = frame(sock)
    if text:
        sys.stderr.buffer.write(text)
        sys.stderr.flush()
    return text is not None


def claim(shared):
    mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    socket.send_fds(shared, [b"claim %d mpi" % os.getpid()], [theirs.fileno()])
    theirs.close()
    answer = frame(mine).decode()
    print("answer", answer, flush=True)
    return mine, answer


def main():
    case = sys.argv[1]
    rank = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    shared = socket.socket(fileno=int(os.environ["PINSCOPE_RUN_FD"]))
    mine, answer = claim(shared)
    if case == "twice":
        claim(shared)
        return
    if case == "silent" or answer != "yes":
        return
    if case == "huge":
        mine.sendall(struct.pack("=I", 0xFFFFFFFF) + b"{")
        mine.settimeout(30)
        try:
            gone = mine.recv(1) == b""
        except ConnectionResetError:
            gone = True
        except socket.timeout:
            gone = False
        print("closed" if gone else "not closed", flush=True)
        return
    inside = {"pid": os.getpid(), "end": "exit" if case == "early" else "finalize",
              "mpi": "mpich", "rank": rank, "size": size,
              "omp_runtime": "", "threads": [
                  {"tid": os.getpid(), "main": True, "kind": "main", "omp_thread": None, "omp_level": 0,
                   "number_from": "none", "library": "", "started_by": [],
                   "start_cpus": None, "ended": False, "changes": []}]}
    frame(mine, json.dumps(inside).encode())
    said(mine)
    record = frame(mine)
    print("record", json.loads(record)["inside"]["rank"], flush=True)
    if case in ("early", "gone") or rank != 0:
        return
    frame(mine, record)
    for _ in range(1, size):
        frame(mine, b"")
    if said(mine) and frame(mine) == b"":
        print("done", flush=True)


main()
