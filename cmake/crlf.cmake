# cmake -DIN=FILE -DOUT=FILE -P crlf.cmake writes OUT as IN with every line
# ended by CR LF, which the text files of the Windows download need for the
# Notepad of older Windows, which shows a file of LF line ends as one line.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
