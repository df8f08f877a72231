#!/usr/bin/python3
# Stands in for the internet probe host: accepts TCP connections, logs each, closes.
#   probe_listener.py ADDRESS PORT LOG
import socket
import sys
import time

address, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((address, port))
s.listen(64)
while True:
    conn, peer = s.accept()
    conn.close()
    with open(log, "a") as f:
        f.write("%.3f %s:%d\n" % (time.time(), peer[0], peer[1]))
