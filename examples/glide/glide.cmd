[command]
command = A
name = stand up
action = 0

[command]
command = W
name = walk two steps
action = 1

[command]
command = S
name = sit down
action = 2

[command]
command = F1
name = wave
action = 3
