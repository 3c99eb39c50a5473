# Copies the text file IN to OUT as Windows' Notepad reads it best: UTF-8 with a byte order mark
# (which Notepads before Windows 10's 2019 update need to show Chinese and Japanese) and CR LF
# line ends. The sources keep plain LF.
#   cmake -DIN=<file> -DOUT=<file> -P windows-text.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE "${OUT}" "${bom}${text}")
